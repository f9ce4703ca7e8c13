#pragma once
// The HTML page that lists a folder without an index page.

#include <string>
#include <vector>

#include "common/result.h"

namespace corvane::web {

struct FolderEntry {
  std::string name;
  bool isFolder;
};

// The entries of the open folder `fd` ("." and ".." left out); `fd` stays open. A symbolic link
// counts as what it points to. The error is the system's reason.
Result<std::vector<FolderEntry>> readFolder(int fd);

// The listing page: one link per entry, sorted by name byte by byte, a folder's name with "/"
// appended.
std::string renderListing(std::vector<FolderEntry> entries);

}  // namespace corvane::web
