// The channels' escaping and shortening of names from outside: the first input line is the
// server's name, each further line a player's. Every escaper must give back its input when its
// escapes are undone and leave no markup of a name standing; a message shortened to a service's
// length must keep to it and cut no character or escape.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/joined.h"
#include "common/utf8.h"
#include "monitor/notify/fit.h"
#include "support/fuzz_support.h"

namespace {

using namespace corvane;
using namespace corvane::monitor::notify;

constexpr std::string_view kZeroWidthSpace = "\u200B";

bool validUtf8(std::string_view text) {
  while (!text.empty()) {
    const size_t n =
        static_cast<unsigned char>(text[0]) < 0x80 ? 1 : utf8::validSequenceLength(text);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

// `text` with the three entities read back, or nothing when an "&" begins none of them.
bool entitiesUndone(std::string_view text, std::string& out) {
  out.clear();
  for (size_t at = 0; at < text.size();) {
    const std::string_view rest = text.substr(at);
    if (rest[0] == '<' || rest[0] == '>') return false;
    if (rest[0] != '&') {
      out += rest[0];
      ++at;
    } else if (rest.starts_with("&amp;")) {
      out += '&';
      at += 5;
    } else if (rest.starts_with("&lt;")) {
      out += '<';
      at += 4;
    } else if (rest.starts_with("&gt;")) {
      out += '>';
      at += 4;
    } else {
      return false;
    }
  }
  return true;
}

// `text` with its backslash escapes read back, or nothing when one escapes no punctuation.
bool backslashesUndone(std::string_view text, std::string& out) {
  out.clear();
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\\') {
      if (at + 1 == text.size() || std::ispunct(static_cast<unsigned char>(text[at + 1])) == 0)
        return false;
      ++at;
    }
    out += text[at];
  }
  return true;
}

void checkEscapers(std::string_view name) {
  std::string undone;
  if (!entitiesUndone(htmlEscaped(name), undone) || undone != name)
    fuzz::finding("an HTML escape that does not read back");
  if (name.find(kZeroWidthSpace) == std::string_view::npos) {
    std::string slack = slackEscaped(name);
    for (size_t at = slack.find(kZeroWidthSpace); at != std::string::npos;
         at = slack.find(kZeroWidthSpace, at)) {
      slack.erase(at, kZeroWidthSpace.size());
    }
    if (!entitiesUndone(slack, undone) || undone != name)
      fuzz::finding("a Slack escape that does not read back");
  }
  if (!backslashesUndone(markdownEscaped(name), undone) || undone != name)
    fuzz::finding("a Markdown escape that does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  AlertFacts facts;
  facts.alert = monitor::Alert::LowTps;
  facts.time = "2024-05-01 08:00:00";
  facts.threshold = 18;
  facts.tps = 12;
  size_t at = 0;
  for (bool first = true; at <= input.size() && facts.players.size() < 1000; first = false) {
    const size_t end = std::min(input.find('\n', at), input.size());
    const std::string_view line = input.substr(at, end - at);
    checkEscapers(line);
    if (first) {
      facts.server = std::string(line);
    } else {
      facts.players.emplace_back(line);
    }
    at = end + 1;
  }
  facts.onlinePlayer = static_cast<int64_t>(facts.players.size());
  const bool valid = validUtf8(input);

  for (const char* language : {"en", "zh"}) {
    const Message message = compose(facts, "detailed", language);
    const std::string discord =
        fitted(message, markdownEscaped, [](const Message& m) { return markdown(m, "**", "\n"); },
               {2000, Count::Utf16Units});
    std::string undone;
    if (lengthOf(discord, Count::Utf16Units) > 2000) fuzz::finding("Markdown past its limit");
    if (!backslashesUndone(discord, undone)) fuzz::finding("a cut Markdown escape");
    if (valid && !validUtf8(discord)) fuzz::finding("a cut character");

    const std::string html = fitted(
        message, htmlEscaped,
        [](const Message& m) { return "<b>" + m.title + "</b>\n" + joined(m.lines, "\n"); },
        [](const std::string& text) { return telegramVisibleLength(text) <= 4096; });
    if (telegramVisibleLength(html) > 4096) fuzz::finding("HTML past its limit");
    // Without its one bold tag, the text holds entities and nothing else of markup.
    std::string text = html.substr(3);
    text.erase(text.find("</b>"), 4);
    if (!entitiesUndone(text, undone)) fuzz::finding("a cut HTML entity or a name's tag");
    if (valid && !validUtf8(html)) fuzz::finding("a cut character");
  }
  return 0;
}
