#include "monitor/notify/fit.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::monitor::notify {
namespace {

// The forms each service documents: Slack's three entities, Telegram's HTML entities, and a
// backslash before Markdown's markup characters (Discord's, DingTalk's, WeCom's, ntfy's).
TEST(Escapers, EachServicesForm) {
  const struct {
    const char* name;
    const char* slack;
    const char* html;
    const char* markdown;
  } cases[] = {
      {"Nether & <Survival>", "Nether &amp; &lt;Survival&gt;", "Nether &amp; &lt;Survival&gt;",
       "Nether & \\<Survival\\>"},
      {"__Steve__", "\u200B_\u200B\u200B_\u200BSteve\u200B_\u200B\u200B_\u200B", "__Steve__",
       "\\_\\_Steve\\_\\_"},
      {"_Alex_x_", "\u200B_\u200BAlex\u200B_\u200Bx\u200B_\u200B", "_Alex_x_", "\\_Alex\\_x\\_"},
      {"*a* ~b~ `c` ||d|| > e", nullptr, nullptr, "\\*a\\* \\~b\\~ \\`c\\` \\|\\|d\\|\\| \\> e"},
      {"[x](http://y) @everyone", nullptr, nullptr, "\\[x\\]\\(http\\://y\\) \\@everyone"},
      {"Алекс 服务器", "Алекс 服务器", "Алекс 服务器", "Алекс 服务器"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.slack != nullptr) {
      EXPECT_EQ(slackEscaped(c.name), c.slack);
    }
    if (c.html != nullptr) {
      EXPECT_EQ(htmlEscaped(c.name), c.html);
    }
    EXPECT_EQ(markdownEscaped(c.name), c.markdown);
  }
}

TEST(LengthOf, CharactersAsUtf16UnitsAndBytes) {
  const struct {
    const char* text;
    size_t units;
    size_t bytes;
  } cases[] = {
      {"abc", 3, 3},
      {"服务器", 3, 9},
      {"\xF0\x9F\x98\x80", 2, 4},  // beyond U+FFFF: a surrogate pair
      {"a\xFF", 2, 4},             // a stray byte goes as U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lengthOf(c.text, Count::Utf16Units), c.units) << c.text;
    EXPECT_EQ(lengthOf(c.text, Count::Bytes), c.bytes) << c.text;
  }
  EXPECT_EQ(telegramVisibleLength("<b>a &amp; b</b>\n&lt;服&gt;"), 9u);
}

}  // namespace
}  // namespace corvane::monitor::notify
