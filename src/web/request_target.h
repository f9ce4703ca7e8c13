#pragma once
// What the router and the static pages read from a request target: its path and query, and the
// path's segments once cleaned like a slash-separated file path.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/handler.h"

namespace corvane::web {

// The path and query of a request target, both as the client sent them.
struct RequestTarget {
  std::string path;
  std::string query;
};

// CONNECT names a host and port, not a path: it stands for "/". A request to a proxy names the
// whole URL; only its path and query count. Nothing for a target without a rooted path.
std::optional<RequestTarget> splitTarget(std::string_view target, http::verb method);

// The segments of `path` that remain when empty and "." segments are dropped and each ".."
// takes the segment before it, never above the root.
std::vector<std::string_view> cleanSegments(std::string_view path);

}  // namespace corvane::web
