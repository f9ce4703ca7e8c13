#include "web/static_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "common/log_text.h"
#include "web/byte_ranges.h"
#include "web/content_sniffing.h"
#include "web/escaping.h"
#include "web/file_body.h"
#include "web/folder_listing.h"
#include "web/http_dates.h"
#include "web/limit_log.h"
#include "web/mime_types.h"
#include "web/preconditions.h"
#include "web/reply.h"
#include "web/request_target.h"
#include "web/small_files.h"

namespace corvane::web {

namespace {

constexpr const char* kRoot = "public";
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;  // a FIFO must not block the open
constexpr size_t kBoundaryBytes = 30;

// The request's path with its percent-escapes decoded, and its query as sent.
std::optional<RequestTarget> requestPathOf(const Request& request) {
  std::optional<RequestTarget> target = splitTarget(request.target(), request.method());
  if (!target) return std::nullopt;
  std::optional<std::string> decoded = percentDecoded(target->path);
  if (!decoded) return std::nullopt;
  target->path = std::move(*decoded);
  return target;
}

// `root` and the path's segments: empty and "." segments dropped, ".." taking the one before it
// but never leaving `root`, and no trailing "/".
std::string fileNameFor(const std::string& root, std::string_view path) {
  std::string name = root;
  for (const std::string_view segment : cleanSegments(path)) {
    name.push_back('/');
    name.append(segment);
  }
  return name;
}

// Whether the path, split at "/" and at "\", has a ".." segment: one that came percent-encoded
// or between backslashes, past the router's cleaning.
bool hasParentSegment(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find_first_of("/\\", start), path.size());
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string querySuffix(const RequestTarget& target) {
  return target.query.empty() ? "" : "?" + target.query;
}

ModTime modTimeOf(const struct stat& info) {
  if (info.st_mtim.tv_sec == 0 && info.st_mtim.tv_nsec == 0) return std::nullopt;
  return std::chrono::sys_seconds{std::chrono::seconds{info.st_mtim.tv_sec}};
}

template <class Body>
void setLastModified(http::response<Body>& response, ModTime modified) {
  if (!modified) return;
  // The same few files are asked for over and over: their date is written once per thread.
  thread_local ModTime written;
  thread_local std::string text;
  if (written != modified) {
    text = formatHttpDate(*modified);
    written = modified;
  }
  response.set(http::field::last_modified, text);
}

void redirect(ResponseWriter& writer, const std::string& location) {
  http::response<http::empty_body> response{http::status::moved_permanently, 11};
  response.set(http::field::location, location);
  writer.write(response);
}

// An answer with no body (304, 412), with Last-Modified when given one.
void answerBare(ResponseWriter& writer, http::status status, ModTime modified) {
  http::response<http::empty_body> response{status, 11};
  setLastModified(response, modified);
  writer.write(response);
}

void replyOpenFailure(ResponseWriter& writer, int reason) {
  switch (reason) {
    case ENOENT:
    case ENOTDIR:
      replyError(writer, http::status::not_found, "404 page not found");
      return;
    case EACCES:
    case EPERM:
      replyError(writer, http::status::forbidden, "403 Forbidden");
      return;
    default:
      replyError(writer, http::status::internal_server_error, "500 Internal Server Error");
  }
}

std::string_view extensionOf(std::string_view name) {
  const std::string_view base = name.substr(name.rfind('/') + 1);
  const size_t dot = base.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : base.substr(dot);
}

// The type by the name's extension, else by the file's first bytes.
std::optional<std::string_view> contentTypeOf(const FileBody::value_type& source,
                                              std::string_view typeName) {
  const std::string_view extension = extensionOf(typeName);
  if (!extension.empty()) {
    if (auto type = contentTypeByExtension(extension)) return type;
  }
  if (source.held) return sniffContentType(std::string_view(*source.held).substr(0, kSniffLength));
  std::array<char, kSniffLength> head;
  ssize_t got;
  do {
    got = ::pread(source.file.get(), head.data(), head.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return std::nullopt;
  return sniffContentType(std::string_view(head.data(), static_cast<size_t>(got)));
}

std::optional<std::string> randomBoundary() {
  std::array<unsigned char, kBoundaryBytes> bytes;
  if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  for (const unsigned char b : bytes) boundary += {kHex[b >> 4], kHex[b & 0x0F]};
  return boundary;
}

// A file body on `file`, or on its content `held` in memory when not null.
FileBody::value_type sourceOf(UniqueFd file, std::shared_ptr<const std::string> held = nullptr) {
  FileBody::value_type source;
  source.file = std::move(file);
  source.held = std::move(held);
  return source;
}

// Answers from the file that `source` opens or holds, which `info` describes.
void sendFile(ResponseWriter& writer, const Request& request, FileBody::value_type source,
              const struct stat& info, std::string_view typeName) {
  const ModTime modified = modTimeOf(info);
  switch (checkPreconditions(request, modified)) {
    case Precondition::NotModified:
      return answerBare(writer, http::status::not_modified, modified);
    case Precondition::Failed:
      return answerBare(writer, http::status::precondition_failed, modified);
    case Precondition::Proceed:
      break;
  }

  const std::optional<std::string_view> type = contentTypeOf(source, typeName);
  if (!type) {
    replyError(writer, http::status::internal_server_error, "500 Internal Server Error");
    return;
  }
  const auto size = static_cast<uint64_t>(info.st_size);
  RangeSelection selection{RangeSelection::Whole, {}};
  if (rangeAllowed(request, modified)) selection = selectRanges(request[http::field::range], size);
  if (selection.kind == RangeSelection::Malformed) {
    replyError(writer, http::status::range_not_satisfiable, "invalid range");
    return;
  }
  if (selection.kind == RangeSelection::Unsatisfiable) {
    StringResponse response;
    response.set(http::field::content_range, "bytes */" + std::to_string(size));
    setPlainTextError(response, http::status::range_not_satisfiable,
                      "invalid range: failed to overlap");
    writer.write(response);
    return;
  }

  http::response<FileBody> response;
  FileBody::value_type& body = response.body();
  body = std::move(source);
  body.fileSize = size;
  if (selection.kind == RangeSelection::Whole) {
    response.result(http::status::ok);
    response.set(http::field::content_type, *type);
    body.ranges = {{0, size}};
  } else if (selection.ranges.size() == 1) {
    const ByteRange& range = selection.ranges.front();
    response.result(http::status::partial_content);
    response.set(http::field::content_type, *type);
    response.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                                 std::to_string(range.first + range.length - 1) +
                                                 "/" + std::to_string(size));
    body.ranges = std::move(selection.ranges);
  } else {
    std::optional<std::string> boundary = randomBoundary();
    if (!boundary) {
      replyError(writer, http::status::internal_server_error, "500 Internal Server Error");
      return;
    }
    response.result(http::status::partial_content);
    response.set(http::field::content_type, "multipart/byteranges; boundary=" + *boundary);
    body.boundary = std::move(*boundary);
    body.contentType = std::string(*type);
    body.ranges = std::move(selection.ranges);
  }
  response.set(http::field::accept_ranges, "bytes");
  setLastModified(response, modified);
  response.content_length(FileBody::size(body));
  writer.write(response);
}

void sendListing(ResponseWriter& writer, const Request& request, int folder,
                 const struct stat& info, const std::string& fileName) {
  const ModTime modified = modTimeOf(info);
  if (notModifiedSince(request, modified)) {
    return answerBare(writer, http::status::not_modified, std::nullopt);
  }
  StringResponse response;
  setLastModified(response, modified);
  auto entries = readFolder(folder);
  if (!entries) {
    // Every request for the folder fails alike, and its name comes from the request.
    static LimitLog unreadableFolders;
    unreadableFolders.print("http: error reading directory: " + escapedForLog(fileName) + ": " +
                            entries.error().text());
    setPlainTextError(response, http::status::internal_server_error, "Error reading directory");
  } else {
    response.result(http::status::ok);
    response.set(http::field::content_type, "text/html; charset=utf-8");
    response.body() = renderListing(std::move(entries.value()));
  }
  writer.write(response);
}

// The static-file responder: answers from the file or folder `fileName`.
void respond(ResponseWriter& writer, const Request& request, const RequestTarget& target,
             const std::string& fileName) {
  if (hasParentSegment(target.path)) {
    replyError(writer, http::status::bad_request, "invalid URL path");
    return;
  }
  // The folder's own path serves its index page (below), so the page has one address.
  if (target.path.ends_with("/index.html")) return redirect(writer, "./" + querySuffix(target));

  // A NUL would end the name early at the system call and open some other file.
  if (fileName.find('\0') != std::string::npos) return replyOpenFailure(writer, EINVAL);
  SmallFiles& smallFiles = SmallFiles::ofThisThread();
  struct stat info {};
  if (::stat(fileName.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    if (auto held = smallFiles.find(fileName, info)) {
      return sendFile(writer, request, sourceOf({}, std::move(held)), info, fileName);
    }
  }
  UniqueFd file(::open(fileName.c_str(), kOpenFlags));
  if (!file) return replyOpenFailure(writer, errno);
  if (::fstat(file.get(), &info) != 0) return replyOpenFailure(writer, errno);
  if (!S_ISDIR(info.st_mode)) {
    std::shared_ptr<const std::string> held = smallFiles.add(fileName, file.get(), info);
    return sendFile(writer, request, sourceOf(std::move(file), std::move(held)), info, fileName);
  }

  if (!target.path.ends_with('/')) {
    // Relative, so it holds behind any prefix; escaped, so the name cannot read as a scheme or
    // another host.
    const std::string_view last = std::string_view(target.path).substr(target.path.rfind('/') + 1);
    return redirect(writer, pathEscaped(last) + "/" + querySuffix(target));
  }
  UniqueFd index(::openat(file.get(), "index.html", kOpenFlags));
  struct stat indexInfo {};
  if (index && ::fstat(index.get(), &indexInfo) == 0 && !S_ISDIR(indexInfo.st_mode)) {
    return sendFile(writer, request, sourceOf(std::move(index)), indexInfo, "index.html");
  }
  sendListing(writer, request, file.get(), info, fileName);
}

void serveFrom(const std::string& root, ResponseWriter& writer, const Request& request) {
  const auto target = requestPathOf(request);
  if (!target) {
    replyError(writer, http::status::bad_request, "invalid URL path");
    return;
  }
  // "/" always means the root's index page, never a listing of the root.
  const std::string_view path =
      target->path == "/" ? std::string_view("/index.html") : std::string_view(target->path);
  respond(writer, request, *target, fileNameFor(root, path));
}

}  // namespace

void IndexHandler(ResponseWriter& writer, const Request& request) {
  serveFrom(kRoot, writer, request);
}

Handler indexHandlerFor(std::string root) {
  return [root = std::move(root)](ResponseWriter& writer, const Request& request) {
    serveFrom(root, writer, request);
  };
}

}  // namespace corvane::web
