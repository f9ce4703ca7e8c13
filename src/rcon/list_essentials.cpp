// The "list" answer of EssentialsX: a summary line, then one line per group, each a group tag and
// the names joined by ", ". A console sees hidden players too: the summary then counts them
// apart ("There are 3/1 out of maximum 20 ...": three seen, one hidden) and the names carry a
// [HIDDEN] tag, as those away from the keyboard carry an [AFK] one.
//   "§6There are §c2§6 out of maximum §c20§6 players online.\n"
//   "§6Admins§r: amber_fox§f\n"
//   "§6Default§r: §7[AFK]§rBlockSmith§f\n"

#include <limits>

#include "rcon/answer_text.h"
#include "rcon/list_answer.h"

namespace corvane::rcon {
namespace {

const RE2& summaryPattern() {
  static const RE2 kPattern(R"(There are (\d+)(?:/(\d+))? out of maximum (\d+) players online\.)",
                            bytePatterns());
  return kPattern;
}

// The players seen and hidden together; none when the sum is beyond the stored range.
std::optional<int64_t> onlineCount(re2::StringPiece seen, re2::StringPiece hidden) {
  const auto seenCount = readCount(seen);
  const auto hiddenCount = hidden.empty() ? std::optional<int64_t>(0) : readCount(hidden);
  if (!seenCount || !hiddenCount) return std::nullopt;
  if (*seenCount > std::numeric_limits<int64_t>::max() - *hiddenCount) return std::nullopt;
  return *seenCount + *hiddenCount;
}

// A name without the tags that EssentialsX puts before it.
std::string_view withoutTags(std::string_view name) {
  for (const std::string_view tag : {"[AFK]", "[HIDDEN]"}) {
    if (name.starts_with(tag)) name.remove_prefix(tag.size());
  }
  return name;
}

}  // namespace

std::optional<PlayerData> readEssentialsList(std::string_view answer) {
  const std::string text = stripColourCodes(answer);
  re2::StringPiece input(text), seen, hidden, max;
  if (!RE2::FindAndConsume(&input, summaryPattern(), &seen, &hidden, &max)) return std::nullopt;
  const auto online = onlineCount(seen, hidden);
  const auto maxCount = readCount(max);
  if (!online || !maxCount) return std::nullopt;
  PlayerData players;
  players.onlinePlayer = *online;
  players.maxPlayer = *maxCount;
  std::string_view rest(input.data(), input.size());
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t tag = line.find(": ");
    if (tag == std::string_view::npos) continue;  // not a group line
    for (const std::string& name : splitNames(line.substr(tag + 2))) {
      players.playerList.emplace_back(withoutTags(name));
    }
  }
  if (players.playerList.empty()) players.playerList.emplace_back();
  return players;
}

}  // namespace corvane::rcon
