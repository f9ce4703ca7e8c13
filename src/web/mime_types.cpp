#include "web/mime_types.h"

#include <fstream>
#include <sstream>
#include <utility>

namespace corvane::web {

namespace {

constexpr const char* kHostList = "/etc/mime.types";

const MimeTable& builtInTable() {
  static const MimeTable kTable = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  return kTable;
}

// The host's list changes only with its packages, so one read per process is enough; a host
// without the file simply has no further types.
const MimeTable& hostTable() {
  static const MimeTable kTable = [] {
    std::ifstream file(kHostList, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return parseMimeTypes(text.str());
  }();
  return kTable;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::string_view> contentTypeByExtension(std::string_view extension) {
  const std::string key = lowered(extension);  // extensions are short: no allocation
  for (const MimeTable* table : {&builtInTable(), &hostTable()}) {
    if (const auto found = table->find(key); found != table->end()) return found->second;
  }
  return std::nullopt;
}

MimeTable parseMimeTypes(std::string_view text) {
  MimeTable table;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (const size_t comment = line.find('#'); comment != std::string::npos) line.resize(comment);
    std::istringstream words(line);
    std::string type, extension;
    if (!(words >> type)) continue;
    if (type.starts_with("text/") && type.find("charset=") == std::string::npos) {
      type += "; charset=utf-8";
    }
    while (words >> extension) {
      // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "." + std::string.
      std::string key = ".";
      key += lowered(extension);
      table.try_emplace(std::move(key), type);
    }
  }
  return table;
}

}  // namespace corvane::web
