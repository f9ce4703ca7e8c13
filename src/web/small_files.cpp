/*
 * Keeps a per-thread map from file name to content and the stat it was read with, plus a running
 * byte total. A caller passes a fresh stat to find; on null it opens the file and calls add, which
 * reads and stores it. Both return shared pointers, so content still being sent outlives its
 * removal from the map.
 */
#include "web/small_files.h"

#include <unistd.h>

#include <cerrno>

namespace corvane::web {

namespace {

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether `now` is the file that `then` described, unchanged.
bool unchanged(const struct stat& then, const struct stat& now) {
  // The change time also catches a write whose modification time was set back afterwards.
  return then.st_dev == now.st_dev && then.st_ino == now.st_ino && then.st_size == now.st_size &&
         then.st_mode == now.st_mode && sameTime(then.st_mtim, now.st_mtim) &&
         sameTime(then.st_ctim, now.st_ctim);
}

}  // namespace

SmallFiles& SmallFiles::ofThisThread() {
  thread_local SmallFiles files;
  return files;
}

std::shared_ptr<const std::string> SmallFiles::find(const std::string& name,
                                                    const struct stat& info) {
  const auto found = files_.find(name);
  if (found == files_.end()) return nullptr;
  if (unchanged(found->second.info, info)) return found->second.content;
  bytes_ -= found->second.content->size();
  files_.erase(found);
  return nullptr;
}

std::shared_ptr<const std::string> SmallFiles::add(const std::string& name, int file,
                                                   const struct stat& info) {
  const auto size = static_cast<size_t>(info.st_size);
  if (!S_ISREG(info.st_mode) || info.st_size < 0 || size > kLargestFile) return nullptr;
  std::string content(size, '\0');
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(file, content.data() + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return nullptr;  // unreadable, or shorter than its size said
    done += static_cast<size_t>(got);
  }
  auto held = std::make_shared<const std::string>(std::move(content));
  // The old entry's bytes come off first; otherwise replacing a name would count it twice in
  // `bytes_`.
  if (const auto old = files_.find(name); old != files_.end()) {
    bytes_ -= old->second.content->size();
    files_.erase(old);
  }
  // Nothing is evicted singly: the whole set goes, and this file becomes the first of the new one.
  if (bytes_ + size > kBytesPerThread) {
    files_.clear();
    bytes_ = 0;
  }
  files_[name] = Entry{info, held};
  bytes_ += size;
  return held;
}

}  // namespace corvane::web
