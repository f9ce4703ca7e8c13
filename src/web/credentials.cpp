#include "web/credentials.h"

#include <sodium.h>

#include <mutex>
#include <new>
#include <stdexcept>

namespace corvane::web {

namespace {

void initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  });
}

const std::array<uint8_t, crypto_generichash_KEYBYTES>& digestKey() {
  static const std::array<uint8_t, crypto_generichash_KEYBYTES> kKey = [] {
    initialised();
    std::array<uint8_t, crypto_generichash_KEYBYTES> key{};
    randombytes_buf(key.data(), key.size());
    return key;
  }();
  return kKey;
}

}  // namespace

std::string hashPassword(std::string_view password) {
  initialised();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw std::bad_alloc();
  }
  return out;
}

bool isPasswordHash(std::string_view hash) {
  initialised();
  if (!hash.starts_with(crypto_pwhash_argon2id_STRPREFIX) ||
      hash.size() >= crypto_pwhash_STRBYTES) {
    return false;
  }
  const std::string text(hash);
  // -1 when the text is not a hash at all; 0 or 1 say whether its cost is today's.
  return crypto_pwhash_str_needs_rehash(text.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

bool passwordMatches(std::string_view hash, std::string_view password) {
  initialised();
  const std::string text(hash);
  return crypto_pwhash_str_verify(text.c_str(), password.data(), password.size()) == 0;
}

std::string randomId() {
  initialised();
  uint8_t bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return hex;
}

SecretDigest digestOf(std::string_view secret) {
  const auto& key = digestKey();
  SecretDigest digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const uint8_t*>(secret.data()),
                     secret.size(), key.data(), key.size());
  return digest;
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
  // Digests of both, so that the comparison takes as long for any contents of either.
  const SecretDigest da = digestOf(a);
  const SecretDigest db = digestOf(b);
  return sodium_memcmp(da.data(), db.data(), da.size()) == 0;
}

}  // namespace corvane::web
