#pragma once
// What a chat-robot channel needs from outside libraries: an HTTPS POST, percent-encoding and an
// HMAC-SHA256 signature. libcurl and libcrypto are not linked into the process: they are loaded
// the first time a channel sends, so a process without a channel never maps them, nor libcurl's
// many dependencies (GnuTLS, Kerberos, LDAP, SSH, ...), which cost several MiB of resident memory.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace corvane::monitor {

// The Debian runtime names of the two libraries.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";
inline constexpr const char* kCryptoLibrary = "libcrypto.so.3";

// More than any robot answer; a peer that sends without end is cut off here.
inline constexpr size_t kMaxAnswerBytes = 1 << 20;

// One POST: `url` as a whole, with `shownAs` standing for it in every error text (the address of
// a channel carries its secret in its path or query, so no error shows it).
struct HttpPost {
  std::string url;
  std::string shownAs;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // beside Content-Type
  std::string body;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// `text` with every `from` replaced by `to`: how an error text gets a stand-in where an address or
// a query that carries a secret stood.
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

class WebhookClient {
 public:
  // The process's client: the libraries are loaded on the first call, once, whichever threads
  // call at the same time; later calls give the same client, or the same error. Libraries once
  // loaded stay loaded.
  static Result<const WebhookClient*> get();

  // Loads a client from the libraries of those names; get() uses kCurlLibrary and
  // kCryptoLibrary. A library that cannot be opened, or lacks a function, is an error that names
  // it.
  static Result<WebhookClient> load(const char* curlLibrary, const char* cryptoLibrary);

  // `text` with every byte but letters, digits and "-._~" written as %XX.
  [[nodiscard]] std::string percentEncoded(std::string_view text) const;

  // Standard Base64 of the HMAC-SHA256 of `text`, keyed with `key`.
  [[nodiscard]] std::string hmacSha256Base64(std::string_view key, std::string_view text) const;

  // Posts `body` as "application/json" to `endpoint` + `query` (which starts with "?"), within
  // `timeout` for the whole exchange, with the host's proxy settings and trust store
  // (SSL_CERT_FILE and SSL_CERT_DIR when set), and gives the whole answer body whatever its HTTP
  // status. A failed exchange is "Post \"" + endpoint + "\": " + the client's reason, which never
  // shows the query; an answer over kMaxAnswerBytes is an error too.
  [[nodiscard]] Result<std::string> postJson(const std::string& endpoint, const std::string& query,
                                             const std::string& body,
                                             std::chrono::milliseconds timeout) const;

  // Posts `request` within `timeout` for the whole exchange (connect, TLS, answer), following no
  // redirect, and gives the answer's status and body. A failed exchange is "Post \"" + shownAs +
  // "\": " + the client's reason, in which the URL is replaced by `shownAs`; an answer over
  // kMaxAnswerBytes is an error too.
  [[nodiscard]] Result<HttpAnswer> post(const HttpPost& request,
                                        std::chrono::milliseconds timeout) const;

  struct Functions;  // the library functions, found when the libraries are loaded

 private:
  explicit WebhookClient(std::shared_ptr<const Functions> functions);
  std::shared_ptr<const Functions> functions_;
};

}  // namespace corvane::monitor
