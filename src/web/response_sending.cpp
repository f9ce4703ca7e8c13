#include "web/response_sending.h"

#include <sys/socket.h>

#include <array>
#include <string>
#include <vector>

#include "web/event_loop.h"

namespace corvane::web {

namespace {

// The header as it goes on the wire: the status line, the fields in their order, a blank line.
std::string headerText(const http::response_header<>& header) {
  std::string text;
  text.reserve(320);
  text += header.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  text += std::to_string(header.result_int());
  text += ' ';
  text += header.reason();
  text += "\r\n";
  for (const auto& field : header) {
    text += field.name_string();
    text += ": ";
    text += field.value();
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}

}  // namespace

asio::awaitable<error_code> sendWhole(Link& link, const http::response_header<>& header,
                                      std::string_view body) {
  const std::string head = headerText(header);
  std::vector<asio::const_buffer> buffers{asio::buffer(head)};
  if (!body.empty()) buffers.emplace_back(asio::buffer(body));
  co_return co_await link.writeAll(std::move(buffers), link.options().writeTimeout);
}

asio::awaitable<error_code> sendDirect(Link& link, const http::response_header<>& header,
                                       const FileBody::value_type& body) {
  const std::string head = headerText(header);
  error_code ec;
  if (body.ranges.front().length <= FileBody::kSmallRange) {
    // Read into the event loop's scratch space and sent with the header at once; only what the
    // socket does not take then is copied, for the wait.
    char* const scratch = link.loop_->scratch();
    const std::string_view bytes(scratch, body.ranges.front().length);
    if ((ec = FileBody::readRange(body, scratch))) co_return ec;
    const std::array<asio::const_buffer, 2> whole{asio::buffer(head), asio::buffer(bytes)};
    const size_t sent = link.socket().send(whole, MSG_NOSIGNAL, ec);
    if (ec == asio::error::would_block) ec = {};
    if (ec || sent == head.size() + bytes.size()) co_return ec;
    std::string rest = head;
    rest.append(bytes);
    rest.erase(0, sent);
    co_return co_await link.writeAll(asio::buffer(rest), link.options().writeTimeout);
  }
  // The header held back (MSG_MORE) until the file's bytes join it.
  ec = co_await link.writeAll(asio::buffer(head), link.options().writeTimeout, MSG_MORE);
  if (ec) co_return ec;
  FileBody::Progress progress;
  WriteWindow window(link.options().writeTimeout);
  while (!progress.done(body)) {
    const uint64_t before = progress.sent;
    ec = FileBody::sendSome(link.socket().native_handle(), body, progress);
    window.moved(static_cast<size_t>(progress.sent - before));
    if (ec == asio::error::would_block) ec = co_await link.waitWritable(window.deadline());
    if (ec) co_return ec;
  }
  co_return error_code{};
}

}  // namespace corvane::web
