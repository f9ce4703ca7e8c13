#pragma once
// Small static files held in memory, one set for each event-loop thread (no lock, no line of
// memory shared between loops), so that serving one costs a stat(2) instead of an open, a read
// and a close. A held file is served only while a fresh stat of its name still gives the device,
// inode, size, modification and change times it was read with; any write, rename over it or
// change of its permissions makes it read afresh.

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "web/file_body.h"

namespace corvane::web {

class SmallFiles {
 public:
  // Files larger than this are never held; each held one is sent with its header in one write.
  static constexpr size_t kLargestFile = FileBody::kSmallRange;
  // What one thread holds at most; past it the thread's set starts over.
  static constexpr size_t kBytesPerThread = size_t{256} * 1024;

  // The calling thread's set.
  static SmallFiles& ofThisThread();

  // The content held for `name`, when `info` (a fresh stat of it) still describes what was read;
  // else null, and whatever was held for the name is dropped.
  std::shared_ptr<const std::string> find(const std::string& name, const struct stat& info);
  // Reads the open regular file `file`, which `info` describes, and holds it under `name`; null
  // when it is too large or could not be read whole.
  std::shared_ptr<const std::string> add(const std::string& name, int file,
                                         const struct stat& info);

 private:
  struct Entry {
    struct stat info {};
    std::shared_ptr<const std::string> content;
  };
  std::unordered_map<std::string, Entry> files_;
  size_t bytes_ = 0;
};

}  // namespace corvane::web
