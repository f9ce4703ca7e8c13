#include "web/badge.h"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "common/utf8.h"
#include "web/escaping.h"
#include "web/query_parameters.h"
#include "web/reply.h"

namespace corvane::web {

namespace {

// The colours of the dashboard's state dot.
std::string_view colourOf(BadgeState state) {
  switch (state) {
    case BadgeState::Online:
      return "#1b7f3b";
    case BadgeState::Lagging:
      return "#a15c00";
    case BadgeState::Offline:
      break;
  }
  return "#c0262d";
}

std::string_view wordOf(BadgeState state) {
  switch (state) {
    case BadgeState::Online:
      return "online";
    case BadgeState::Lagging:
      return "lagging";
    case BadgeState::Offline:
      break;
  }
  return "offline";
}

// `text` as XML character data: valid UTF-8, without the control characters XML 1.0 forbids
// even as references, and with its markup characters escaped.
std::string xmlText(std::string_view text) {
  std::string clean = utf8::replaceInvalid(text);
  std::erase_if(clean, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  return htmlEscaped(clean);
}

// The width of `text` (valid UTF-8) at 11 px: Verdana's mean advance for a Latin character,
// twice it for the wide scripts from U+1100 on. The text is stretched to it (textLength), so
// that it fits whatever font draws it.
int textWidth(std::string_view text) {
  constexpr int kNarrow = 7;
  int width = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t length = std::max<size_t>(utf8::validSequenceLength(text.substr(at)), 1);
    const bool wide = length >= 3 && static_cast<unsigned char>(text[at]) >= 0xE1;
    width += wide ? 2 * kNarrow : kNarrow;
    at += length;
  }
  return width;
}

}  // namespace

BadgeState badgeStateOf(const ServerGlance& glance, const Thresholds& thresholds) {
  if (!glance.online) return BadgeState::Offline;
  if (glance.tps && *glance.tps < thresholds.lowTps.value_or(kLaggingTps)) {
    return BadgeState::Lagging;
  }
  return BadgeState::Online;
}

std::string badgeSvg(const ServerGlance& glance, const Thresholds& thresholds,
                     std::string_view name) {
  constexpr int kPadding = 6;
  const BadgeState state = badgeStateOf(glance, thresholds);
  const std::string label = name.empty() ? "server" : utf8::replaceInvalid(name);
  std::string value(wordOf(state));
  if (state != BadgeState::Offline) {
    value += " " + std::to_string(glance.players) + "/" + std::to_string(glance.maxPlayers);
  }
  const std::string labelText = xmlText(label);
  const std::string valueText = xmlText(value);
  const int labelTextWidth = textWidth(label);
  const int valueTextWidth = textWidth(value);
  const int labelWidth = labelTextWidth + 2 * kPadding;
  const int valueWidth = valueTextWidth + 2 * kPadding;
  const int width = labelWidth + valueWidth;
  auto number = [](int n) { return std::to_string(n); };
  // Centres at half pixels, written as tenths with a scale of 0.1, so that all stays integral.
  auto text = [&](int centreTwice, int textLength, const std::string& content) {
    return "<text x=\"" + number(centreTwice * 5) + "\" y=\"140\" transform=\"scale(.1)\" " +
           "textLength=\"" + number(textLength * 10) + "\" lengthAdjust=\"spacingAndGlyphs\">" +
           content + "</text>";
  };
  std::string svg;
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) +
         "\" height=\"20\" role=\"img\" aria-label=\"" + labelText + ": " + valueText + "\">";
  svg += "<title>" + labelText + ": " + valueText + "</title>";
  svg += "<clipPath id=\"r\"><rect width=\"" + number(width) + "\" height=\"20\" rx=\"3\"/></clipPath>";
  svg += "<g clip-path=\"url(#r)\"><rect width=\"" + number(labelWidth) +
         "\" height=\"20\" fill=\"#555\"/><rect x=\"" + number(labelWidth) + "\" width=\"" +
         number(valueWidth) + "\" height=\"20\" fill=\"" + std::string(colourOf(state)) +
         "\"/></g>";
  svg += "<g fill=\"#fff\" text-anchor=\"middle\" font-family=\"Verdana,DejaVu Sans,sans-serif\" "
         "font-size=\"110\">";
  svg += text(labelWidth, labelTextWidth, labelText);
  svg += text(2 * labelWidth + valueWidth, valueTextWidth, valueText);
  svg += "</g></svg>\n";
  return svg;
}

BadgeHandler::BadgeHandler(std::string serverName, Thresholds thresholds,
                           std::function<ServerGlance()> glance, std::shared_ptr<Access> access,
                           bool badgePublic)
    : serverName_(std::move(serverName)),
      thresholds_(thresholds),
      glance_(std::move(glance)),
      access_(std::move(access)),
      badgePublic_(badgePublic) {}

boost::asio::awaitable<void> BadgeHandler::operator()(ResponseWriter& writer,
                                                      const Request& request) const {
  // The badge names nobody, so any visit that is admitted may see it.
  if (access_ && !(badgePublic_ && access_->mode() == AccessMode::Private)) {
    const Admission admission = co_await access_->admit(request, writer.remoteAddress());
    if (const auto* refusal = std::get_if<AccessRefusal>(&admission)) {
      co_return replyRefusal(writer, *refusal);
    }
  }
  const bool named = queryParameter(request.target(), "name") == "1";
  StringResponse response;
  response.set(http::field::content_type, "image/svg+xml");
  response.set(http::field::cache_control, "public, max-age=30");
  response.body() = badgeSvg(glance_(), thresholds_, named ? serverName_ : "");
  writer.write(response);
}

}  // namespace corvane::web
