#pragma once
// The route table: which handler serves a request, chosen by the request's path alone.

#include <string>
#include <string_view>
#include <vector>

#include "web/handler.h"
#include "web/request_counts.h"

namespace corvane::web {

class Router {
 public:
  // Registers `handler` for `pattern`, which begins with "/". A pattern ending in "/" is a subtree
  // (that path and every path below it; "/" is the catch-all), any other an exact path. All
  // registration happens before serving starts.
  void handle(std::string pattern, Handler handler);

  // Serves one request. A path that is not clean (runs of "/", "." or ".." segments) is answered
  // with a 301 to its clean form, the query kept; CONNECT requests are taken as they are. Then
  // the most specific pattern wins, compared segment by segment with the percent-escapes of each
  // segment decoded (an escaped "/" stays inside its segment), case-sensitively. The root of a
  // subtree named without its trailing slash is answered with a 301 to the subtree. A target
  // that names no path, or whose path holds a malformed escape, gets a 400 and the connection
  // closes; "OPTIONS *" gets an empty 200. Each answer is counted in requestCounts() once its
  // handler has returned (a WebSocket feed therefore when it ends).
  asio::awaitable<void> serve(ResponseWriter& writer, const Request& request) const;

  // The routing alone: answers what the router answers itself (redirects, refusals) and gives
  // nothing, or gives the handler that is to answer.
  const Handler* route(ResponseWriter& writer, const Request& request) const;

  // The registered patterns, in the order of registration: route i + 1 of requestCounts().
  std::vector<std::string> patterns() const;
  const RequestCounts& requestCounts() const { return requests_; }

 private:
  struct Route {
    std::string pattern;
    std::vector<std::string> segments;  // a subtree's pattern ends in an empty segment
    bool subtree;
    Handler handler;
  };
  std::vector<Route> routes_;
  RequestCounts requests_;
};

}  // namespace corvane::web
