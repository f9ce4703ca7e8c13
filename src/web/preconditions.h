#pragma once
// Conditional requests on a file or folder known only by its modification time: this system
// sends no entity tags, so a tag never matches and only "*" does.

#include <chrono>
#include <optional>

#include "web/handler.h"

namespace corvane::web {

// A modification time to the whole second; nothing when the file system gives none (or the very
// start of 1970, which stands for none).
using ModTime = std::optional<std::chrono::sys_seconds>;

enum class Precondition {
  Proceed,      // answer the request
  NotModified,  // 304
  Failed,       // 412
};

// Weighs If-Match (or, without it, If-Unmodified-Since), then If-None-Match (or, without it and
// only for GET and HEAD, If-Modified-Since).
Precondition checkPreconditions(const Request& request, ModTime modified);

// A GET or HEAD whose If-Modified-Since is a valid date no earlier than `modified`.
bool notModifiedSince(const Request& request, ModTime modified);

// Whether a Range header may be honoured: always, except for a GET or HEAD whose If-Range is not
// a date equal to `modified`.
bool rangeAllowed(const Request& request, ModTime modified);

}  // namespace corvane::web
