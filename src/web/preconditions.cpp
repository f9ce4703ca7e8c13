#include "web/preconditions.h"

#include <string_view>

#include "web/http_dates.h"

namespace corvane::web {

namespace {

bool isGetOrHead(const Request& request) {
  return request.method() == http::verb::get || request.method() == http::verb::head;
}

// Whether a list of entity tags holds "*" (outside the quotes of a tag, which may hold anything).
bool namesAny(std::string_view list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == '*') return true;
    if (list[i] == '"') {
      i = list.find('"', i + 1);
      if (i == std::string_view::npos) return false;
    }
  }
  return false;
}

}  // namespace

bool notModifiedSince(const Request& request, ModTime modified) {
  if (!isGetOrHead(request) || !modified) return false;
  const auto since = parseHttpDate(request[http::field::if_modified_since]);
  return since && *modified <= *since;
}

Precondition checkPreconditions(const Request& request, ModTime modified) {
  const std::string_view ifMatch = request[http::field::if_match];
  if (!ifMatch.empty()) {
    if (!namesAny(ifMatch)) return Precondition::Failed;
  } else if (modified) {
    const auto since = parseHttpDate(request[http::field::if_unmodified_since]);
    if (since && *modified > *since) return Precondition::Failed;
  }

  const std::string_view ifNoneMatch = request[http::field::if_none_match];
  if (!ifNoneMatch.empty()) {
    if (!namesAny(ifNoneMatch)) return Precondition::Proceed;
    return isGetOrHead(request) ? Precondition::NotModified : Precondition::Failed;
  }
  return notModifiedSince(request, modified) ? Precondition::NotModified : Precondition::Proceed;
}

bool rangeAllowed(const Request& request, ModTime modified) {
  const std::string_view ifRange = request[http::field::if_range];
  if (ifRange.empty() || !isGetOrHead(request)) return true;
  const auto date = parseHttpDate(ifRange);
  return date && modified && *date == *modified;
}

}  // namespace corvane::web
