#pragma once
// The HTTP/1.x listener: one thread per accepted connection, which reads that connection's
// requests one at a time and hands each to the router.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::web {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// A request as handlers see it: the header only. No handler reads a body, so the server reads any
// body in pieces and discards it before the handler runs.
using Request = http::request<http::empty_body>;

// What a handler answers on: the connection that carried the request.
class ResponseWriter {
 public:
  ResponseWriter(tcp::socket& socket, boost::beast::flat_buffer& buffer, const Request& request);
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  // Sends one complete response. Before sending, the server sets what every answer carries: the
  // request's HTTP version, keep-alive as the request asks (unless the response says close), a
  // Date header, and the payload length when the handler set neither Content-Length nor chunked.
  // For a HEAD request only the header goes out, whatever body the response holds. Gives false
  // when the client is gone; the connection then ends after the handler returns.
  template <class Body>
  bool write(http::response<Body>& response) {
    prepare(response);
    boost::beast::error_code ec;
    http::serializer<false, Body> serializer{response};
    if (headOnly_) {
      http::write_header(socket_, serializer, ec);
    } else {
      http::write(socket_, serializer, ec);
    }
    return finish(response.keep_alive(), ec);
  }

  // The socket and the bytes already read past the request, for a handler that takes the
  // connection over (the WebSocket feed). The server neither reads nor writes on it afterwards.
  struct Taken {
    tcp::socket socket;
    boost::beast::flat_buffer buffer;
  };
  Taken take();

  // Whether a response was sent or the connection taken over.
  bool answered() const { return answered_; }
  // The client's address as "ip:port", for log lines.
  const std::string& remoteAddress() const { return remoteAddress_; }

 private:
  template <class Body>
  void prepare(http::response<Body>& response) {
    prepareHeader(response.base());
    if (!response.has_content_length() && !response.chunked()) response.prepare_payload();
  }
  void prepareHeader(http::response_header<>& header);
  bool finish(bool keepAlive, const boost::beast::error_code& ec);

  tcp::socket& socket_;
  boost::beast::flat_buffer& buffer_;
  const Request& request_;
  bool headOnly_;
  bool answered_ = false;
  bool keepOpen_ = true;
  std::string remoteAddress_;

  friend class Connection;
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

class Router;

// Listens on `address` ("host:port"; an IPv6 host in brackets) and serves connections until
// accepting fails in a way that is not transient. Returns only on failure, with an error text that
// names the operation, the address and the reason.
Status ListenAndServe(std::string_view address, const Router& router);

}  // namespace corvane::web
