#pragma once
// The cryptography of logins and read tokens, all through libsodium: Argon2id password hashes,
// the random ids of sessions, and the keyed digests under which secrets are looked up, so that
// neither a session id nor a token is held in memory in clear or compared byte by byte.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::web {

// The Argon2id hash of `password` in the crypt-style text form ("$argon2id$v=19$m=65536,t=2,
// p=1$..."), with libsodium's interactive cost. Throws std::bad_alloc when the memory for it
// cannot be had.
std::string hashPassword(std::string_view password);

// Whether `hash` is an Argon2id hash in that form.
bool isPasswordHash(std::string_view hash);

// Whether `password` is the one `hash` was made from. Takes the time and memory `hash`'s own cost
// asks for, whatever `password` is.
bool passwordMatches(std::string_view hash, std::string_view password);

// 32 random bytes written as 64 lower-case hexadecimal digits: a session id.
std::string randomId();

// A digest of `secret` under a key drawn at random for this process (BLAKE2b, 256 bits): what a
// session id or a checked token is kept under. Equal secrets give equal digests.
using SecretDigest = std::array<uint8_t, 32>;
SecretDigest digestOf(std::string_view secret);

// Whether `a` and `b` are equal, in a time that depends on their lengths alone.
bool equalInConstantTime(std::string_view a, std::string_view b);

}  // namespace corvane::web
