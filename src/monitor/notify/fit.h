#pragma once
// Each service's rules for the text of one message: how it counts a length, how long a text it
// takes, and how names are escaped for its format. A message too long for its service is
// shortened where that is safe, in its facts rather than in its text: the player list gives way
// first ("a, b, c … and 142 more"), then the server's name; a character, an escape or a markup
// tag is therefore never cut.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "monitor/notify/message.h"

namespace corvane::monitor::notify {

// How a service counts: UTF-16 code units (its "characters"; a character beyond U+FFFF counts
// two) or UTF-8 bytes. A byte that is no UTF-8 counts as the U+FFFD that the JSON text carries.
enum class Count { Utf16Units, Bytes };

struct Limit {
  size_t most;
  Count count;
};

// The length of `text` as `count` counts it.
size_t lengthOf(std::string_view text, Count count);

// The length of Telegram's HTML `text` after its entities are parsed: tags count nothing, an
// entity counts one.
size_t telegramVisibleLength(std::string_view html);

// `text` for Telegram's HTML: "&", "<" and ">" as entities.
std::string htmlEscaped(std::string_view text);
// `text` for Slack's mrkdwn: "&", "<" and ">" as its three entities, and a zero-width space on
// both sides of each formatting character (*, _, ~, `), which Slack has no escape for.
std::string slackEscaped(std::string_view text);
// `text` for Markdown (Discord, DingTalk, WeCom, ntfy, apprise): a backslash before each character
// that Markdown reads as markup.
std::string markdownEscaped(std::string_view text);

// The longest rendering of `message` with names escaped by `escape` that `fits`: `render` of the
// message with every player named when that fits, else with as many as fit, else with the
// server's name cut too. When nothing fits, the shortest rendering, which the service refuses.
std::string fitted(const Message& message, Escape escape,
                   const std::function<std::string(const Message&)>& render,
                   const std::function<bool(const std::string&)>& fits);

// fitted, where what fits is a `limit` on the rendering's length.
std::string fitted(const Message& message, Escape escape,
                   const std::function<std::string(const Message&)>& render, Limit limit);

}  // namespace corvane::monitor::notify
