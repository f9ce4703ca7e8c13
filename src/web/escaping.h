#pragma once
// The escapes of URL and HTML texts that the web front writes and reads.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::web {

// `text` with &, <, >, " and ' written as character references.
std::string htmlEscaped(std::string_view text);

// `name` as a relative path reference: every byte but letters, digits, "-._~!$()*+,;=@" and "/"
// percent-escaped, so that neither a ":" (read as a scheme), a "\" (read as "/" by browsers) nor
// "?" or "#" can change what the reference points to.
std::string pathEscaped(std::string_view name);

// `text` with its percent-escapes decoded and every other byte as it stands. Nothing when an
// escape is malformed.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace corvane::web
