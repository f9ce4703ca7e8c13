#pragma once
// The HTML page that lists a folder without an index page.

#include <string>
#include <string_view>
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

// `text` with &, <, >, " and ' written as character references.
std::string htmlEscaped(std::string_view text);

// `name` as a relative path reference: every byte but letters, digits, "-._~!$()*+,;=@" and "/"
// percent-escaped, so that neither a ":" (read as a scheme), a "\" (read as "/" by browsers) nor
// "?" or "#" can change what the reference points to.
std::string pathEscaped(std::string_view name);

}  // namespace corvane::web
