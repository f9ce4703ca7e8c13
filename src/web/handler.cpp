/*
 * Fills in the header fields a response takes from its request and link, and hands the link to a
 * handler that takes it over.
 */
#include "web/handler.h"

#include "web/event_loop.h"

namespace corvane::web {

namespace beast = boost::beast;

ResponseWriter::ResponseWriter(Link& link, const Request& request)
    : link_(link), request_(request) {}

ResponseWriter::~ResponseWriter() = default;

const std::string& ResponseWriter::remoteAddress() const { return link_.remoteAddress(); }

// Gives whether to keep the connection: a "close" token among the response's Connection tokens
// overrides the request's wish.
bool ResponseWriter::prepareHeader(http::response_header<>& header) {
  bool saysClose = false;
  for (const auto& token : http::token_list{header[http::field::connection]}) {
    if (beast::iequals(token, "close")) saysClose = true;
  }
  header.version(request_.version());
  if (header.find(http::field::date) == header.end()) {
    header.set(http::field::date, link_.loop_->dates().now());
  }
  return !saysClose && request_.keep_alive();
}

Link& ResponseWriter::takeOver() {
  answered_ = true;
  takenOver_ = true;
  status_ = 101;
  // Drops a response already given but not yet sent.
  pending_.reset();
  return link_;
}

}  // namespace corvane::web
