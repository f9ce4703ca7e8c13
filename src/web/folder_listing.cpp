#include "web/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/errno_text.h"
#include "web/escaping.h"

namespace corvane::web {

Result<std::vector<FolderEntry>> readFolder(int fd) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* folder = own < 0 ? nullptr : ::fdopendir(own);
  if (folder == nullptr) {
    const int reason = errno;
    if (own >= 0) ::close(own);
    return Error(errnoText(reason));
  }
  ::rewinddir(folder);
  std::vector<FolderEntry> entries;
  int reason = 0;
  for (;;) {
    errno = 0;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): readdir is safe on a stream no other thread reads.
    const dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      reason = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat target {};
      isFolder =
          ::fstatat(::dirfd(folder), entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    entries.push_back({std::string(name), isFolder});
  }
  ::closedir(folder);
  if (reason != 0) return Error(errnoText(reason));
  return entries;
}

std::string renderListing(std::vector<FolderEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  std::string page =
      "<!doctype html>\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<pre>\n";
  for (const FolderEntry& entry : entries) {
    const std::string name = entry.isFolder ? entry.name + "/" : entry.name;
    page += "<a href=\"" + htmlEscaped(pathEscaped(name)) + "\">" + htmlEscaped(name) + "</a>\n";
  }
  page += "</pre>\n";
  return page;
}

}  // namespace corvane::web
