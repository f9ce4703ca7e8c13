#include "monitor/webhook_client.h"

// The headers give each function's type; the functions themselves are looked up at run time.
#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <initializer_list>

namespace corvane::monitor {

// Every library function the client calls, typed as its header declares it.
struct WebhookClient::Functions {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_perform) easyPerform = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_easy_escape) easyEscape = nullptr;
  decltype(&curl_free) free = nullptr;
  decltype(&curl_slist_append) slistAppend = nullptr;
  decltype(&curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&HMAC) hmac = nullptr;
  decltype(&EVP_EncodeBlock) encodeBlock = nullptr;
};

namespace {

using Functions = WebhookClient::Functions;

// dlerror(3)'s text, which names the library and what is missing.
std::string loadError() {
  const char* text = dlerror();  // NOLINT(concurrency-mt-unsafe): glibc keeps it per thread
  return "HTTPS client unavailable: " + std::string(text != nullptr ? text : "unknown error");
}

struct LibraryCloser {
  void operator()(void* library) const { dlclose(library); }
};
using Library = std::unique_ptr<void, LibraryCloser>;

template <class Function>
Status find(const Library& library, const char* name, Function*& function) {
  // POSIX defines the cast: a function's address comes back as a data pointer.
  function = reinterpret_cast<Function*>(dlsym(library.get(), name));
  if (function == nullptr) return Error(loadError());
  return Status();
}

Status firstFailure(std::initializer_list<Status> statuses) {
  for (const Status& status : statuses) {
    if (!status.ok()) return status;
  }
  return Status();
}

struct CurlCloser {
  const Functions& f;
  void operator()(CURL* curl) const { f.easyCleanup(curl); }
  void operator()(curl_slist* list) const { f.slistFreeAll(list); }
};

struct Answer {
  std::string body;
  bool tooLong = false;
};

size_t collect(char* data, size_t size, size_t count, void* target) {
  auto* answer = static_cast<Answer*>(target);
  const size_t bytes = size * count;
  if (answer->body.size() + bytes > kMaxAnswerBytes) {
    answer->tooLong = true;
    return 0;  // makes libcurl end the transfer
  }
  answer->body.append(data, bytes);
  return bytes;
}

}  // namespace

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

WebhookClient::WebhookClient(std::shared_ptr<const Functions> functions)
    : functions_(std::move(functions)) {}

Result<const WebhookClient*> WebhookClient::get() {
  // A function's static is made once, and callers that meet while it is made wait for it.
  static const Result<WebhookClient> kClient = load(kCurlLibrary, kCryptoLibrary);
  if (!kClient) return kClient.error();
  return &kClient.value();
}

Result<WebhookClient> WebhookClient::load(const char* curlLibrary, const char* cryptoLibrary) {
  Library curl(dlopen(curlLibrary, RTLD_NOW | RTLD_LOCAL));
  if (!curl) return Error(loadError());
  Library crypto(dlopen(cryptoLibrary, RTLD_NOW | RTLD_LOCAL));
  if (!crypto) return Error(loadError());

  auto f = std::make_shared<Functions>();
  if (Status failed = firstFailure({
          find(curl, "curl_global_init", f->globalInit),
          find(curl, "curl_easy_init", f->easyInit),
          find(curl, "curl_easy_cleanup", f->easyCleanup),
          find(curl, "curl_easy_setopt", f->easySetopt),
          find(curl, "curl_easy_perform", f->easyPerform),
          find(curl, "curl_easy_getinfo", f->easyGetinfo),
          find(curl, "curl_easy_strerror", f->easyStrerror),
          find(curl, "curl_easy_escape", f->easyEscape),
          find(curl, "curl_free", f->free),
          find(curl, "curl_slist_append", f->slistAppend),
          find(curl, "curl_slist_free_all", f->slistFreeAll),
          find(crypto, "EVP_sha256", f->sha256),
          find(crypto, "HMAC", f->hmac),
          find(crypto, "EVP_EncodeBlock", f->encodeBlock),
      });
      !failed.ok()) {
    return failed.error();
  }
  if (const CURLcode code = f->globalInit(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return Error("HTTPS client unavailable: " + std::string(f->easyStrerror(code)));
  }
  // From here on the functions are in use: the libraries stay for the life of the process.
  (void)curl.release();
  (void)crypto.release();
  return WebhookClient(std::move(f));
}

std::string WebhookClient::percentEncoded(std::string_view text) const {
  // libcurl reads a length of 0 as "up to the first NUL".
  if (text.empty()) return {};
  // The handle argument has been ignored since libcurl 7.82.
  char* encoded = functions_->easyEscape(nullptr, text.data(), static_cast<int>(text.size()));
  if (encoded == nullptr) return {};
  std::string out(encoded);
  functions_->free(encoded);
  return out;
}

std::string WebhookClient::hmacSha256Base64(std::string_view key, std::string_view text) const {
  const Functions& f = *functions_;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  f.hmac(f.sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &digestLength);
  std::string base64(4 * ((digestLength + 2) / 3) + 1, '\0');
  const int length = f.encodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                   static_cast<int>(digestLength));
  base64.resize(static_cast<size_t>(length));
  return base64;
}

Result<std::string> WebhookClient::postJson(const std::string& endpoint, const std::string& query,
                                            const std::string& body,
                                            std::chrono::milliseconds timeout) const {
  HttpPost request;
  request.url = endpoint + query;
  request.shownAs = endpoint;
  request.body = body;
  Result<HttpAnswer> answer = post(request, timeout);
  if (!answer) {
    // The query alone may still stand in the reason (a redirect target, say).
    return Error(replaceAll(answer.error().text(), query, ""));
  }
  return std::move(answer.value().body);
}

Result<HttpAnswer> WebhookClient::post(const HttpPost& request,
                                       std::chrono::milliseconds timeout) const {
  const Functions& f = *functions_;
  std::unique_ptr<CURL, CurlCloser> curl(f.easyInit(), CurlCloser{f});
  if (!curl) return Error("cannot start an HTTP client");
  std::unique_ptr<curl_slist, CurlCloser> headers(
      f.slistAppend(nullptr, ("Content-Type: " + request.contentType).c_str()), CurlCloser{f});
  // No "Expect: 100-continue" pause before a longer body.
  headers.reset(f.slistAppend(headers.release(), "Expect:"));
  for (const auto& [name, value] : request.headers) {
    std::string line = name;
    line.append(": ").append(value);
    headers.reset(f.slistAppend(headers.release(), line.c_str()));
  }
  char detail[CURL_ERROR_SIZE] = "";
  Answer answer;
  f.easySetopt(curl.get(), CURLOPT_URL, request.url.c_str());
  f.easySetopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  f.easySetopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  f.easySetopt(curl.get(), CURLOPT_POSTFIELDS, request.body.data());
  f.easySetopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE,
               static_cast<curl_off_t>(request.body.size()));
  f.easySetopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  f.easySetopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  f.easySetopt(curl.get(), CURLOPT_ERRORBUFFER, detail);
  f.easySetopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  f.easySetopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  // Trust follows the host, and SSL_CERT_FILE / SSL_CERT_DIR when set, as OpenSSL's tools do.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): getenv races only setenv, which Corvane never calls.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    f.easySetopt(curl.get(), CURLOPT_CAINFO, file);
  }
  // NOLINTNEXTLINE(concurrency-mt-unsafe): as above.
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    f.easySetopt(curl.get(), CURLOPT_CAPATH, dir);
  }

  const CURLcode code = f.easyPerform(curl.get());
  if (answer.tooLong) {
    return Error("reading the answer: longer than " + std::to_string(kMaxAnswerBytes) + " bytes");
  }
  if (code != CURLE_OK) {
    const std::string reason =
        replaceAll(detail[0] != '\0' ? detail : f.easyStrerror(code), request.url, request.shownAs);
    return Error("Post \"" + request.shownAs + "\": " + reason);
  }
  HttpAnswer result{.status = 0, .body = std::move(answer.body)};
  f.easyGetinfo(curl.get(), CURLINFO_RESPONSE_CODE, &result.status);
  return result;
}

}  // namespace corvane::monitor
