#pragma once
// A response body that streams parts of an open file: the whole file, one range, or several
// ranges as multipart/byteranges. Bytes are read piece by piece as the socket takes them, so a
// response holds one piece in memory whatever the file's size. One range can instead go from
// the file to the socket inside the kernel (sendSome), without passing through this process.
// A small file may instead come from memory (`held`, see web/small_files.h).

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/unique_fd.h"
#include "web/byte_ranges.h"

namespace corvane::web {

struct FileBody {
  // Beast's Body concept names value_type, writer and const_buffers_type.
  struct value_type {  // NOLINT(readability-identifier-naming)
    UniqueFd file;
    // The file's whole content when it is held in memory: read from here rather than `file`.
    // Only files of at most kSmallRange bytes are held, so their ranges never go by sendSome.
    std::shared_ptr<const std::string> held;
    uint64_t fileSize = 0;
    std::vector<ByteRange> ranges;
    // With a boundary, the ranges go out as multipart/byteranges, each part headed by the
    // file's content type and its own Content-Range.
    std::string boundary;
    std::string contentType;
  };

  // The number of bytes the body sends: its Content-Length.
  static uint64_t size(const value_type& body);

  // Whether the body is one range (the whole file or a part of it) that sendSome can send.
  static bool sendsDirect(const value_type& body);

  // A range up to this long is read and sent with the header in one write: for a small file that
  // costs the kernel less than sendfile(2) does.
  static constexpr uint64_t kSmallRange = uint64_t{64} * 1024;
  // Reads the one range, of at most kSmallRange, into `bytes`; eof when the file has become
  // shorter than the range.
  static boost::beast::error_code readRange(const value_type& body, char* bytes);

  // How much of that one range has gone out.
  struct Progress {
    uint64_t sent = 0;
    [[nodiscard]] bool done(const value_type& body) const {
      return sent == body.ranges.front().length;
    }
  };
  // Sends what the non-blocking socket `socket` takes of the rest of the range with
  // sendfile(2), and gives would_block once it takes no more. Fails with eof when the file has
  // become shorter than the range, since the promised length can no longer be kept. The
  // calling thread must hold SIGPIPE blocked: a reset peer then fails the send with EPIPE, and
  // the signal that failure raises is taken back here.
  static boost::beast::error_code sendSome(int socket, const value_type& body, Progress& progress);

  class writer {  // NOLINT(readability-identifier-naming)
   public:
    using const_buffers_type = boost::asio::const_buffer;  // NOLINT(readability-identifier-naming)

    template <bool isRequest, class Fields>
    writer(const boost::beast::http::header<isRequest, Fields>&, const value_type& body)
        : body_(body) {}

    void init(boost::beast::error_code& ec) { ec = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& ec);

   private:
    const value_type& body_;
    size_t part_ = 0;      // the range being sent
    bool headed_ = false;  // whether the current part's multipart header went out
    uint64_t sent_ = 0;    // bytes of the current range already sent
    bool closed_ = false;  // whether the closing boundary went out
    std::string text_;     // the multipart text being sent
    // Bytes read for sending, allocated at the first read and no larger than they must be.
    std::unique_ptr<char[]> piece_;
    size_t pieceSize_ = 0;
  };
};

}  // namespace corvane::web
