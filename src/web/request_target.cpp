#include "web/request_target.h"

#include <boost/url/parse.hpp>

namespace corvane::web {

std::optional<RequestTarget> splitTarget(std::string_view target, http::verb method) {
  if (target.starts_with('/')) {
    const size_t mark = target.find('?');
    if (mark == std::string_view::npos) return RequestTarget{std::string(target), {}};
    return RequestTarget{std::string(target.substr(0, mark)), std::string(target.substr(mark + 1))};
  }
  if (method == http::verb::connect) return RequestTarget{"/", {}};
  const auto url = boost::urls::parse_absolute_uri(target);
  if (!url) return std::nullopt;
  const std::string_view path = url->encoded_path();
  if (path.empty()) return RequestTarget{"/", std::string(url->encoded_query())};
  if (!path.starts_with('/')) return std::nullopt;
  return RequestTarget{std::string(path), std::string(url->encoded_query())};
}

std::vector<std::string_view> cleanSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    start = end + 1;
  }
  return kept;
}

}  // namespace corvane::web
