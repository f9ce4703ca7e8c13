#include "monitor/notify/fit.h"

#include <algorithm>

#include "common/utf8.h"

namespace corvane::monitor::notify {

size_t lengthOf(std::string_view text, Count count) {
  size_t length = 0;
  while (!text.empty()) {
    // ASCII is one byte; a longer valid sequence is its length; anything else 0.
    const size_t sequence =
        static_cast<unsigned char>(text[0]) < 0x80 ? 1 : utf8::validSequenceLength(text);
    if (count == Count::Bytes) {
      length += sequence == 0 ? utf8::kReplacement.size() : sequence;
    } else {
      length += sequence == 4 ? 2 : 1;
    }
    text.remove_prefix(std::max<size_t>(sequence, 1));
  }
  return length;
}

size_t telegramVisibleLength(std::string_view html) {
  size_t length = 0;
  while (!html.empty()) {
    size_t skip = 0;
    if (html[0] == '<' || html[0] == '&') {
      const size_t end = html.find(html[0] == '<' ? '>' : ';');
      if (end != std::string_view::npos) {
        length += html[0] == '&' ? 1 : 0;
        skip = end + 1;
      }
    }
    if (skip == 0) {
      const size_t next = std::min(html.find('<', 1), html.find('&', 1));
      skip = std::min(next, html.size());
      length += lengthOf(html.substr(0, skip), Count::Utf16Units);
    }
    html.remove_prefix(skip);
  }
  return length;
}

namespace {

// `text` with each character in `special` replaced by `replace(c)`.
template <class Replace>
std::string replaced(std::string_view text, std::string_view special, Replace replace) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (special.find(c) != std::string_view::npos) {
      out += replace(c);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string htmlEscaped(std::string_view text) {
  return replaced(text, "&<>", [](char c) -> std::string {
    return c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
  });
}

std::string slackEscaped(std::string_view text) {
  constexpr std::string_view kZeroWidthSpace = "\u200B";
  return replaced(text, "&<>*_~`", [&](char c) -> std::string {
    if (c == '&') return "&amp;";
    if (c == '<') return "&lt;";
    if (c == '>') return "&gt;";
    return std::string(kZeroWidthSpace) + c + std::string(kZeroWidthSpace);
  });
}

std::string markdownEscaped(std::string_view text) {
  return replaced(text, "\\`*_~|>#[]()<!-+.=:{}@", [](char c) { return std::string{'\\', c}; });
}

namespace {

// The rendering of the largest n in [0, most] that fits, found by halving, when the rendering of
// 0 fits; a larger n never makes a rendering shorter. Without one, the rendering of 0.
std::string largestFitting(size_t most, const std::function<std::string(size_t)>& rendering,
                           const std::function<bool(const std::string&)>& fits) {
  std::string best = rendering(0);
  if (!fits(best)) return best;
  size_t low = 0;          // fits
  size_t high = most + 1;  // does not fit, or beyond
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    std::string text = rendering(middle);
    if (fits(text)) {
      low = middle;
      best = std::move(text);
    } else {
      high = middle;
    }
  }
  return best;
}

}  // namespace

std::string fitted(const Message& message, Escape escape,
                   const std::function<std::string(const Message&)>& render,
                   const std::function<bool(const std::string&)>& fits) {
  Wording wording{.escape = escape};
  std::string whole = render(reworded(message, wording));
  if (fits(whole) || !message.detailed) return whole;
  const AlertFacts& facts = message.facts;
  // Fewer players first; with none and still too long, the server's name cut as well.
  std::string best = largestFitting(
      facts.players.size(),
      [&](size_t shown) {
        wording.shownPlayers = shown;
        return render(reworded(message, wording));
      },
      fits);
  if (fits(best)) return best;
  wording.shownPlayers = 0;
  return largestFitting(
      facts.server.size(),
      [&](size_t chars) {
        wording.serverChars = chars;
        return render(reworded(message, wording));
      },
      fits);
}

std::string fitted(const Message& message, Escape escape,
                   const std::function<std::string(const Message&)>& render, Limit limit) {
  return fitted(message, escape, render,
                [&](const std::string& text) { return lengthOf(text, limit.count) <= limit.most; });
}

}  // namespace corvane::monitor::notify
