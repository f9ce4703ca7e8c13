#pragma once
// The HTTP/1.x listener: one thread per accepted connection, which reads that connection's
// requests one at a time and hands each to the handler (in the process, the router).

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "web/file_body.h"

namespace corvane::web {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// A request as handlers see it: the header only. No handler reads a body, so the server reads any
// body in pieces and discards it before the handler runs.
using Request = http::request<http::empty_body>;

class Connection;

// What a handler answers on: the connection that carried the request.
class ResponseWriter {
 public:
  // `remoteAddress` is the client's, as remoteAddress() gives it; it must outlive the writer.
  ResponseWriter(tcp::socket& socket, boost::beast::flat_buffer& buffer, const Request& request,
                 const std::string& remoteAddress);
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  // Sends one complete response. Before sending, the server sets what every answer carries: the
  // request's HTTP version, keep-alive as the request asks (unless the response says close), a
  // Date header, and the payload length when the handler set neither Content-Length nor chunked
  // (none for 1xx, 204 and 304, which have no payload).
  // For a HEAD request only the header goes out, whatever body the response holds. Gives false
  // when the client is gone or a response was already sent; the connection then ends after the
  // handler returns.
  template <class Body>
  bool write(http::response<Body>& response) {
    if (answered_) return false;
    prepare(response);
    boost::beast::error_code ec;
    http::serializer<false, Body> serializer{response};
    if (headOnly_) {
      http::write_header(socket_, serializer, ec);
    } else if (!writeDirect(serializer, response.body(), ec)) {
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
    response.keep_alive(prepareHeader(response.base()));
    const unsigned code = response.result_int();
    const bool bodiless = code / 100 == 1 || code == 204 || code == 304;
    if (!bodiless && !response.has_content_length() && !response.chunked()) {
      response.prepare_payload();
    }
  }
  // Sets the version and the Date header; gives whether the connection stays open.
  bool prepareHeader(http::response_header<>& header);
  // Sends the whole response, header and body, when its body can skip Beast's body writer;
  // gives false, having sent nothing, when it cannot. Only a file body ever can.
  template <class Body>
  bool writeDirect(http::serializer<false, Body>&, const typename Body::value_type&,
                   boost::beast::error_code&) {
    return false;
  }
  bool writeDirect(http::serializer<false, FileBody>& serializer, const FileBody::value_type& body,
                   boost::beast::error_code& ec);
  bool finish(bool keepAlive, const boost::beast::error_code& ec);

  tcp::socket& socket_;
  boost::beast::flat_buffer& buffer_;
  const Request& request_;
  bool headOnly_;
  bool answered_ = false;
  bool keepOpen_ = true;
  const std::string& remoteAddress_;
  Connection* connection_ = nullptr;  // set while the server tracks the socket

  friend class Connection;
};

using Handler = std::function<void(ResponseWriter&, const Request&)>;

// A listener with its accept loop. The process runs one through ListenAndServe; tests run one on
// an ephemeral port and close it when done.
class Server {
 public:
  explicit Server(Handler handler);
  ~Server();  // closes, as close() does
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket on `address` ("host:port"; an IPv6 host in brackets; an empty or
  // unspecified host means every local address, both families where the host allows). The error
  // names the operation, the address and the reason.
  Status listen(std::string_view address);
  // The port listened on (the one the system chose when the address asked for port 0).
  uint16_t port() const;

  // Accepts connections until accepting fails in a way that is not transient, or close() is
  // called. Transient failures are logged and retried after a pause that starts at 5 ms, doubles
  // up to 1 s and starts over after the next success.
  Status serve();

  // Stops accepting, ends the open connections and waits for their threads. A connection that a
  // handler took over ends when its handler returns.
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

class Router;

// Listens on `address` and serves connections through `router` until accepting fails in a way
// that is not transient. Returns only on failure, with an error text that names the operation,
// the address and the reason.
Status ListenAndServe(std::string_view address, const Router& router);

}  // namespace corvane::web
