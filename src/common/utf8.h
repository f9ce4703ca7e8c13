#pragma once
// UTF-8 as the texts Corvane writes need it: every outside text (player names, server answers)
// may hold bytes that are not UTF-8, and a JSON text or a metrics scrape must not.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::utf8 {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the valid UTF-8 sequence that starts `text`, or 0 when its first byte does not
// begin one (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut
// short).
size_t validSequenceLength(std::string_view text);

// `text` with each byte that begins no valid sequence replaced by kReplacement, as the JSON
// writer writes it.
std::string replaceInvalid(std::string_view text);

}  // namespace corvane::utf8
