#include "common/json.h"

#include <boost/json/parser.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>

namespace corvane::json {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The length of the valid UTF-8 sequence that starts `text`, or 0 when its first byte does not
// begin one (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut
// short).
size_t validSequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

void appendEscaped(std::string& out, std::string_view text, Escaping escaping) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool html = escaping == Escaping::Html;
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = validSequenceLength(text.substr(i));
      if (length == 0) {
        out.append(kReplacement);
        ++i;
        continue;
      }
      const std::string_view sequence = text.substr(i, length);
      if (html && (sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9")) {
        out.append(sequence == "\xE2\x80\xA8" ? "\\u2028" : "\\u2029");
      } else {
        out.append(sequence);
      }
      i += length;
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20 || (html && (c == '<' || c == '>' || c == '&'))) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
}

void appendQuoted(std::string& out, std::string_view text, Escaping escaping) {
  out.push_back('"');
  appendEscaped(out, text, escaping);
  out.push_back('"');
}

// The shortest decimal digits that read back as `x` (finite, not zero) and the power of ten of
// the first digit: x = d.ddd * 10^exponent.
struct Digits {
  std::string digits;
  int exponent;
};

Digits shortestDigits(double x) {
  // Scientific form without a precision gives the shortest round-trip digits: "1.2345e-07".
  // Any double fits in 64 characters of it.
  char buffer[64];
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific)
          .ptr;
  const std::string_view text(buffer, end - buffer);
  const size_t e = text.find('e');
  Digits result{std::string(text.substr(0, e)), 0};
  std::erase(result.digits, '.');
  const char* exponent = text.data() + e + 1;
  if (*exponent == '+') ++exponent;  // from_chars takes a minus sign only
  std::from_chars(exponent, text.data() + text.size(), result.exponent);
  return result;
}

// The sign of `x` and its digits in plain decimal form.
std::string plainDecimal(double x) {
  std::string out = std::signbit(x) ? "-" : "";
  if (x == 0) return out + "0";
  const auto [digits, exponent] = shortestDigits(x);
  const int count = static_cast<int>(digits.size());
  if (exponent < 0) {
    out.append("0.").append(static_cast<size_t>(-exponent - 1), '0').append(digits);
  } else if (count <= exponent + 1) {
    out.append(digits).append(static_cast<size_t>(exponent + 1 - count), '0');
  } else {
    out.append(digits, 0, exponent + 1).append(".").append(digits, exponent + 1);
  }
  return out;
}

std::string exponentForm(double x) {
  const auto [digits, exponent] = shortestDigits(x);
  std::string out = std::signbit(x) ? "-" : "";
  out.push_back(digits[0]);
  if (digits.size() > 1) out.append(".").append(digits, 1);
  out.append(exponent < 0 ? "e-" : "e+").append(std::to_string(std::abs(exponent)));
  return out;
}

}  // namespace

std::string escape(std::string_view text, Escaping escaping) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text, escaping);
  return out;
}

std::string quote(std::string_view text, Escaping escaping) {
  std::string out;
  out.reserve(text.size() + 2);
  appendQuoted(out, text, escaping);
  return out;
}

Result<std::string> formatNumber(double x) {
  if (!std::isfinite(x)) return Error("cannot write the number " + formatPlain(x) + " as JSON");
  const double magnitude = std::fabs(x);
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) return plainDecimal(x);
  return exponentForm(x);
}

std::string formatPlain(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  return plainDecimal(x);
}

Writer::Writer(Escaping escaping, Layout layout) : escaping_(escaping), layout_(layout) {}

void Writer::newLine(size_t depth) {
  out_.push_back('\n');
  out_.append(2 * depth, ' ');
}

void Writer::fail(std::string text) {
  if (!error_) error_ = Error(std::move(text));
}

// Puts the separator and, when indenting, the line break that come before a value or a key.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (layout_ == Layout::Indented) newLine(levels_.size());
}

void Writer::open(char bracket, bool isObject) {
  beforeValue();
  out_.push_back(bracket);
  levels_.push_back(Level{isObject});
}

void Writer::close(char bracket, bool isObject) {
  if (levels_.empty() || levels_.back().isObject != isObject || afterKey_) {
    fail("JSON brackets do not match");
    return;
  }
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty && layout_ == Layout::Indented) newLine(levels_.size());
  out_.push_back(bracket);
}

Writer& Writer::beginObject() {
  open('{', true);
  return *this;
}

Writer& Writer::endObject() {
  close('}', true);
  return *this;
}

Writer& Writer::beginArray() {
  open('[', false);
  return *this;
}

Writer& Writer::endArray() {
  close(']', false);
  return *this;
}

Writer& Writer::key(std::string_view name) {
  beforeValue();
  appendQuoted(out_, name, escaping_);
  out_.append(layout_ == Layout::Indented ? ": " : ":");
  afterKey_ = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  beforeValue();
  appendQuoted(out_, text, escaping_);
  return *this;
}

Writer& Writer::integer(int64_t number) {
  beforeValue();
  out_.append(std::to_string(number));
  return *this;
}

Writer& Writer::number(double number) {
  beforeValue();
  Result<std::string> text = formatNumber(number);
  if (text) {
    out_.append(text.value());
  } else {
    fail(text.error().text());
  }
  return *this;
}

Writer& Writer::boolean(bool value) {
  beforeValue();
  out_.append(value ? "true" : "false");
  return *this;
}

Writer& Writer::null() {
  beforeValue();
  out_.append("null");
  return *this;
}

Writer& Writer::raw(std::string_view fragment) {
  beforeValue();
  out_.append(fragment);
  return *this;
}

Result<std::string> Writer::finish() {
  if (error_) return *error_;
  if (!levels_.empty() || afterKey_) return Error("JSON brackets do not match");
  return std::move(out_);
}

Result<boost::json::value> parse(std::string_view text) {
  try {
    boost::json::parser parser;
    boost::system::error_code ec;
    const size_t consumed = parser.write(text.data(), text.size(), ec);
    if (ec) {
      return Error("invalid JSON at offset " + std::to_string(consumed) + ": " + ec.message());
    }
    return parser.release();
  } catch (const std::exception& e) {  // allocation failures
    return Error(std::string("cannot read JSON: ") + e.what());
  }
}

}  // namespace corvane::json
