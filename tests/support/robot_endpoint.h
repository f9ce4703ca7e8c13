#pragma once
// A local stand-in for a chat robot or webhook receiver: an HTTP or HTTPS server on an ephemeral
// 127.0.0.1 port that records every request and gives each one the same answer, or none at all;
// with the rules of the service it stands for, it refuses a request that breaks them as the
// service would.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corvane::test {

struct RobotRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // every field, as sent
  [[nodiscard]] std::string header(
      std::string_view name) const;  // the first of that name, or empty
};

struct RobotAnswer {
  int status = 200;
  std::string contentType = "application/json";
  std::string body = R"({"errcode":0,"errmsg":"ok"})";
  bool hang = false;  // read the request, then answer nothing until the endpoint is destroyed
  std::string location = {};  // sent as a Location header when not empty (a redirect)
  // The service's rules: why it refuses a request, or nothing when it takes it. A refused request
  // is answered with status 400 and the reason as its body.
  std::function<std::string(const RobotRequest&)> refuse = {};
};

// Certificate and key files (PEM) for HTTPS; empty for plain HTTP.
struct RobotTls {
  std::string certFile;
  std::string keyFile;
};

class RobotEndpoint {
 public:
  explicit RobotEndpoint(RobotAnswer answer = {}, const RobotTls& tls = {});
  ~RobotEndpoint();  // ends a hanging answer and waits for the server thread
  RobotEndpoint(const RobotEndpoint&) = delete;
  RobotEndpoint& operator=(const RobotEndpoint&) = delete;

  // "http://127.0.0.1:<port>/robot/send", or https.
  std::string url() const;
  // "http://127.0.0.1:<port>", or https: the address of a service that adds its own path.
  std::string base() const;

  std::vector<RobotRequest> requests() const;
  // Waits up to `limit` for at least `count` requests; says whether they came.
  bool waitForRequests(size_t count, std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  void serve();

  std::unique_ptr<Impl> impl_;
  RobotAnswer answer_;
  bool tls_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RobotRequest> requests_;
  bool stopping_ = false;
  std::thread thread_;
};

// Writes a throw-away self-signed certificate for 127.0.0.1 and its key into `dir` with the
// openssl tool; gives the files, or empty names when openssl failed.
RobotTls makeLoopbackCertificate(const std::string& dir);

}  // namespace corvane::test
