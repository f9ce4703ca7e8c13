#include "web/router.h"

#include <optional>

#include "web/escaping.h"
#include "web/reply.h"
#include "web/request_target.h"

namespace corvane::web {

namespace {

// The path as a slash-separated file path would be cleaned: runs of "/" collapsed, "." dropped,
// ".." taking the segment before it (never above the root), a trailing "/" kept.
std::string cleanPath(std::string_view path) {
  std::string clean;
  for (const std::string_view segment : cleanSegments(path)) {
    clean.push_back('/');
    clean.append(segment);
  }
  if (clean.empty() || path.ends_with('/')) clean.push_back('/');
  return clean;
}

// The segments of a path that begins with "/", as written: "/" has one empty segment, and a
// trailing "/" gives an empty last one.
std::vector<std::string> splitSegments(std::string_view path) {
  std::vector<std::string> segments;
  size_t start = 1;
  for (;;) {
    const size_t end = path.find('/', start);
    segments.emplace_back(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return segments;
    start = end + 1;
  }
}

void redirect(ResponseWriter& writer, const Request& request, const std::string& path,
              const std::string& query) {
  const std::string target = query.empty() ? path : path + "?" + query;
  StringResponse response{http::status::moved_permanently, request.version()};
  response.set(http::field::location, target);
  const http::verb method = request.method();
  if (method == http::verb::get || method == http::verb::head) {
    response.set(http::field::content_type, "text/html; charset=utf-8");
    // Built for HEAD too, so that its Content-Length is the one GET gets; no body goes out.
    response.body() = "<a href=\"" + htmlEscaped(target) + "\">Moved Permanently</a>.\n\n";
  }
  writer.write(response);
}

// A target that names no path, or a path with a broken escape, is not a valid request.
void refuseTarget(ResponseWriter& writer) {
  StringResponse response;
  setPlainTextError(response, http::status::bad_request, "Bad Request");
  response.keep_alive(false);
  writer.write(response);
}

// The path's segments, percent-decoded; nothing when one does not decode or holds a NUL, which
// names no file and no route (RFC 3986 leaves it no place in a path).
std::optional<std::vector<std::string>> decodedSegments(std::string_view path) {
  std::vector<std::string> segments = splitSegments(path);
  for (std::string& segment : segments) {
    std::optional<std::string> decoded = percentDecoded(segment);
    if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
    segment = std::move(*decoded);
  }
  return segments;
}

}  // namespace

void Router::handle(std::string pattern, Handler handler) {
  const bool subtree = pattern.ends_with('/');
  std::vector<std::string> segments = splitSegments(pattern);
  routes_.push_back({std::move(pattern), std::move(segments), subtree, std::move(handler)});
}

std::vector<std::string> Router::patterns() const {
  std::vector<std::string> out;
  for (const Route& route : routes_) out.push_back(route.pattern);
  return out;
}

asio::awaitable<void> Router::serve(ResponseWriter& writer, const Request& request) const {
  const Handler* handler = route(writer, request);
  size_t counted = 0;  // the router's own answer
  if (handler != nullptr) {
    if (handler->waits()) {
      co_await handler->wait(writer, request);
    } else {
      (*handler)(writer, request);
    }
    while (&routes_[counted].handler != handler) ++counted;
    ++counted;
  }
  requests_.add(counted, writer.status());
}

const Handler* Router::route(ResponseWriter& writer, const Request& request) const {
  const std::string_view sent = request.target();
  if (sent == "*") {
    // "OPTIONS *" asks about the server as a whole; there is nothing to say beyond the headers.
    if (request.method() != http::verb::options) refuseTarget(writer);
    return nullptr;
  }
  const std::optional<RequestTarget> target = splitTarget(sent, request.method());
  if (!target) {
    refuseTarget(writer);
    return nullptr;
  }
  if (request.method() != http::verb::connect && cleanPath(target->path) != target->path) {
    redirect(writer, request, cleanPath(target->path), target->query);
    return nullptr;
  }
  std::optional<std::vector<std::string>> decoded = decodedSegments(target->path);
  if (!decoded) {
    refuseTarget(writer);
    return nullptr;
  }
  const std::vector<std::string>& segments = *decoded;

  const Route* best = nullptr;
  for (const Route& route : routes_) {
    const size_t n = route.segments.size();
    const bool matches = route.subtree ? segments.size() >= n &&
                                             std::equal(route.segments.begin(),
                                                        route.segments.end() - 1, segments.begin())
                                       : segments == route.segments;
    if (matches && (best == nullptr || n > best->segments.size() ||
                    (n == best->segments.size() && !route.subtree))) {
      best = &route;
    }
  }
  if (best == nullptr || best->subtree) {
    // The root of a subtree, named without its trailing slash.
    for (const Route& route : routes_) {
      if (route.subtree && route.segments.size() == segments.size() + 1 &&
          std::equal(segments.begin(), segments.end(), route.segments.begin())) {
        redirect(writer, request, target->path + "/", target->query);
        return nullptr;
      }
    }
  }
  return best != nullptr ? &best->handler : nullptr;
}

}  // namespace corvane::web
