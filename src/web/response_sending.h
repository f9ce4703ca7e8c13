#pragma once
// Sending a response on a connection: the header written by hand, a string or a small file
// with it in one write, a large file with sendfile(2), and anything else through Beast's
// serializer; each bounded by the write progress rule (WriteWindow).

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <string_view>
#include <type_traits>
#include <utility>

#include "web/file_body.h"
#include "web/link.h"

namespace corvane::web {

// What ResponseWriter::write keeps until the handler returns: the response, sent after it.
class PendingResponse {
 public:
  virtual ~PendingResponse() = default;
  // Sends the response on `link`; only its header when `headOnly`.
  virtual asio::awaitable<error_code> send(Link& link, bool headOnly) = 0;
  bool keepAlive = true;
};

// Sends a response through Beast's serializer, one step at a time, each bounded by the write
// limit.
template <class Serializer>
asio::awaitable<error_code> sendSerialized(Link& link, Serializer& serializer, bool headOnly) {
  if (headOnly) serializer.split(true);
  WriteWindow window(link.options().writeTimeout);
  while (!(headOnly ? serializer.is_header_done() : serializer.is_done())) {
    auto [ec, sent] = co_await link.bounded(window.deadline(), [&] {
      return http::async_write_some(link.socket(), serializer, asio::as_tuple(asio::use_awaitable));
    });
    if (ec) co_return ec;
    window.moved(sent);
  }
  co_return error_code{};
}
// Sends `header` and `body` in one gathered write.
asio::awaitable<error_code> sendWhole(Link& link, const http::response_header<>& header,
                                      std::string_view body);
// Sends `header` and a file body of one range: a small range read and sent with the header, a
// larger one after it with sendfile(2).
asio::awaitable<error_code> sendDirect(Link& link, const http::response_header<>& header,
                                       const FileBody::value_type& body);

template <class Body>
class PendingOf final : public PendingResponse {
 public:
  explicit PendingOf(http::response<Body>&& response) : response_(std::move(response)) {}
  // The header is written here rather than by Beast's serializer, whose piece-by-piece view of
  // it costs more than the rest of a small answer; only a multipart body needs the serializer.
  asio::awaitable<error_code> send(Link& link, bool headOnly) override {
    if constexpr (std::is_same_v<Body, http::string_body>) {
      co_return co_await sendWhole(link, response_.base(),
                                   headOnly ? std::string_view{} : response_.body());
    } else if constexpr (std::is_same_v<Body, http::empty_body>) {
      co_return co_await sendWhole(link, response_.base(), {});
    } else if constexpr (std::is_same_v<Body, FileBody>) {
      if (headOnly) co_return co_await sendWhole(link, response_.base(), {});
      if (FileBody::sendsDirect(response_.body())) {
        co_return co_await sendDirect(link, response_.base(), response_.body());
      }
    }
    http::serializer<false, Body> serializer{response_};
    co_return co_await sendSerialized(link, serializer, headOnly);
  }

 private:
  http::response<Body> response_;
};

}  // namespace corvane::web
