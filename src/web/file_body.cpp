#include "web/file_body.h"

#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace corvane::web {

namespace {

constexpr size_t kPieceSize = size_t{64} * 1024;

bool isMultipart(const FileBody::value_type& body) { return !body.boundary.empty(); }

// pread(2) of the body's file, or the same from the content held in memory.
ssize_t readAt(const FileBody::value_type& body, char* bytes, size_t size, uint64_t offset) {
  if (body.held) {
    const std::string& held = *body.held;
    if (offset >= held.size()) return 0;
    const size_t got = std::min<size_t>(size, held.size() - static_cast<size_t>(offset));
    std::copy_n(held.data() + offset, got, bytes);
    return static_cast<ssize_t>(got);
  }
  return ::pread(body.file.get(), bytes, size, static_cast<off_t>(offset));
}

// What goes before part `index` of a multipart body: the boundary line (after the line break
// that ends the previous part) and the part's header.
std::string partHeader(const FileBody::value_type& body, size_t index) {
  const ByteRange& range = body.ranges[index];
  std::string text = index == 0 ? "" : "\r\n";
  text += "--" + body.boundary + "\r\n";
  text += "Content-Type: " + body.contentType + "\r\n";
  text += "Content-Range: bytes " + std::to_string(range.first) + "-" +
          std::to_string(range.first + range.length - 1) + "/" + std::to_string(body.fileSize) +
          "\r\n\r\n";
  return text;
}

std::string closingBoundary(const FileBody::value_type& body) {
  return "\r\n--" + body.boundary + "--\r\n";
}

// Takes back the SIGPIPE that a send failing with EPIPE raised in this thread, which holds the
// signal blocked: the kernel raises it with that failure only, so no other send needs the call.
void discardSigpipe() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const timespec noWait{0, 0};
  while (sigtimedwait(&pipe, nullptr, &noWait) < 0 && errno == EINTR) {
  }
}

}  // namespace

uint64_t FileBody::size(const value_type& body) {
  uint64_t total = 0;
  for (size_t i = 0; i < body.ranges.size(); ++i) {
    total += body.ranges[i].length;
    if (isMultipart(body)) total += partHeader(body, i).size();
  }
  if (isMultipart(body)) total += closingBoundary(body).size();
  return total;
}

bool FileBody::sendsDirect(const value_type& body) {
  return !isMultipart(body) && body.ranges.size() == 1;
}

boost::beast::error_code FileBody::readRange(const value_type& body, char* bytes) {
  const ByteRange& range = body.ranges.front();
  const auto size = static_cast<size_t>(range.length);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = readAt(body, bytes + done, size - done, range.first + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {errno, boost::system::system_category()};
    if (got == 0) return boost::asio::error::eof;  // the file shrank since its size was taken
    done += static_cast<size_t>(got);
  }
  return {};
}

boost::beast::error_code FileBody::sendSome(int socket, const value_type& body,
                                            Progress& progress) {
  const ByteRange& range = body.ranges.front();
  while (!progress.done(body)) {
    auto offset = static_cast<off_t>(range.first + progress.sent);
    const ssize_t sent = ::sendfile(socket, body.file.get(), &offset,
                                    static_cast<size_t>(range.length - progress.sent));
    if (sent < 0) {
      const int reason = errno;
      if (reason == EINTR) continue;
      if (reason == EAGAIN || reason == EWOULDBLOCK) return boost::asio::error::would_block;
      if (reason == EPIPE) discardSigpipe();
      return {reason, boost::system::system_category()};
    }
    if (sent == 0) return boost::asio::error::eof;  // the file shrank since its size was taken
    progress.sent += static_cast<uint64_t>(sent);
  }
  return {};
}

boost::optional<std::pair<boost::asio::const_buffer, bool>> FileBody::writer::get(
    boost::beast::error_code& ec) {
  ec = {};
  while (part_ < body_.ranges.size()) {
    if (isMultipart(body_) && !headed_) {
      headed_ = true;
      text_ = partHeader(body_, part_);
      return std::make_pair(boost::asio::const_buffer(text_.data(), text_.size()), true);
    }
    const ByteRange& range = body_.ranges[part_];
    if (sent_ == range.length) {
      ++part_;
      headed_ = false;
      sent_ = 0;
      continue;
    }
    if (!piece_) {
      // As large as the longest range needs, up to one piece, and left unfilled: every read
      // writes over the bytes it returns.
      uint64_t longest = 0;
      for (const ByteRange& each : body_.ranges) longest = std::max(longest, each.length);
      pieceSize_ = static_cast<size_t>(std::min<uint64_t>(kPieceSize, longest));
      piece_ = std::make_unique_for_overwrite<char[]>(pieceSize_);
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(pieceSize_, range.length - sent_));
    ssize_t got;
    do {
      got = readAt(body_, piece_.get(), want, range.first + sent_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      ec = boost::beast::error_code(errno, boost::system::system_category());
      return boost::none;
    }
    if (got == 0) {
      // The file shrank since its size was taken: the promised length cannot be kept.
      ec = boost::asio::error::eof;
      return boost::none;
    }
    sent_ += static_cast<uint64_t>(got);
    return std::make_pair(boost::asio::const_buffer(piece_.get(), static_cast<size_t>(got)), true);
  }
  if (isMultipart(body_) && !closed_) {
    closed_ = true;
    text_ = closingBoundary(body_);
    return std::make_pair(boost::asio::const_buffer(text_.data(), text_.size()), true);
  }
  return boost::none;
}

}  // namespace corvane::web
