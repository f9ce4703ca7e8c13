#pragma once
// The YAML value rules of config.yml: one YAML text into a ConfigData, with no defaults applied
// but each channel's endpoint (channel_kinds.h).
//
// Only the first document counts. Unlisted keys are ignored at every level (and named to the
// caller); a null value (empty,
// "~", "null") leaves its field empty, 0 or false, and so does a null section. Texts take any
// scalar exactly as written. Integers take plain decimal, 0x, 0o, leading-0 octal and 0b forms
// with "_" between digits, and plain floats cut toward zero. The float takes plain integers and
// floats. Booleans take the YAML 1.1 words (true/yes/y/on, false/no/n/off in their three cases).
// Quoted values are refused for numbers and booleans, as is a listed key given twice.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/channel_kinds.h"
#include "config/config.h"

namespace corvane::config {

// A key the record does not list.
struct UnknownKey {
  std::string path;  // "warn.enabledType.ofline"
  int line = 0;
  bool operator==(const UnknownKey&) const = default;
};

struct Decoded {
  ConfigData config;
  // Every key the record does not list, in the order of the file (inside an unknown section, the
  // section alone).
  std::vector<UnknownKey> unknownKeys;
};

// The decoded record and the keys it ignored, or the reader's error: for text that is not YAML one
// line naming the line and the problem; otherwise a heading and one indented line per offending
// value or key, all of them reported together. The entries of warn.channels are checked against
// `channelKinds`.
Result<Decoded> decode(std::string_view yaml,
                       std::span<const ChannelKind> channelKinds = kChannelKinds);

}  // namespace corvane::config
