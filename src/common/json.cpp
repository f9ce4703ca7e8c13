#include "common/json.h"

#include <array>
#include <boost/json/parser.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "common/utf8.h"

namespace corvane::json {
namespace {

// How a byte is written inside a JSON string: as it is, as an escape, as an escape only under
// HTML escaping, or (0x80 and up) after a check of the UTF-8 sequence it starts.
enum ByteClass : unsigned char { Plain, Escape, HtmlEscape, Sequence };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> classes{};
  for (size_t c = 0; c < 0x20; ++c) classes[c] = Escape;
  classes['"'] = classes['\\'] = Escape;
  classes['<'] = classes['>'] = classes['&'] = HtmlEscape;
  for (size_t c = 0x80; c < classes.size(); ++c) classes[c] = Sequence;
  return classes;
}();

// `Out` is a std::string or the writer's blocks.
template <class Out>
void appendEscaped(Out& out, std::string_view text, Escaping escaping) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool html = escaping == Escaping::Html;
  const auto classOf = [&](size_t i) { return kByteClasses[static_cast<unsigned char>(text[i])]; };
  size_t i = 0;
  while (i < text.size()) {
    // Most texts are all plain bytes: they go out in runs, not byte by byte.
    size_t plainEnd = i;
    while (plainEnd < text.size() &&
           (classOf(plainEnd) == Plain || (!html && classOf(plainEnd) == HtmlEscape))) {
      ++plainEnd;
    }
    out.append(text.substr(i, plainEnd - i));
    i = plainEnd;
    if (i == text.size()) break;

    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = utf8::validSequenceLength(text.substr(i));
      if (length == 0) {
        out.append(utf8::kReplacement);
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
      default:  // another control character, or < > & under HTML escaping
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    ++i;
  }
}

template <class Out>
void appendQuoted(Out& out, std::string_view text, Escaping escaping) {
  out.push_back('"');
  appendEscaped(out, text, escaping);
  out.push_back('"');
}

// The shortest decimal digits that read back as `x` (finite, not zero) and the power of ten of
// the first digit: x = d.ddd * 10^exponent.
struct Digits {
  char digits[17];  // no double needs more
  size_t count = 0;
  int exponent = 0;

  [[nodiscard]] std::string_view view() const { return {digits, count}; }
};

Digits shortestDigits(double x) {
  // Scientific form without a precision gives the shortest round-trip digits: "1.2345e-07".
  // Any double fits in 32 characters of it.
  char buffer[32];
  const char* end =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::scientific)
          .ptr;
  Digits result;
  const char* at = buffer;
  for (; *at != 'e'; ++at) {
    if (*at != '.') result.digits[result.count++] = *at;
  }
  ++at;
  if (*at == '+') ++at;  // from_chars takes a minus sign only
  std::from_chars(at, end, result.exponent);
  return result;
}

template <class Out>
void appendZeros(Out& out, size_t count) {
  for (; count > 0; --count) out.push_back('0');
}

// The sign of `x` and its digits in plain decimal form.
template <class Out>
void appendPlainDecimal(Out& out, double x) {
  if (std::signbit(x)) out.push_back('-');
  if (x == 0) {
    out.push_back('0');
    return;
  }
  const Digits shortest = shortestDigits(x);
  const std::string_view digits = shortest.view();
  const int count = static_cast<int>(digits.size());
  const int exponent = shortest.exponent;
  if (exponent < 0) {
    out.append("0.");
    appendZeros(out, static_cast<size_t>(-exponent - 1));
    out.append(digits);
  } else if (count <= exponent + 1) {
    out.append(digits);
    appendZeros(out, static_cast<size_t>(exponent + 1 - count));
  } else {
    out.append(digits.substr(0, exponent + 1));
    out.push_back('.');
    out.append(digits.substr(exponent + 1));
  }
}

template <class Out>
void appendExponentForm(Out& out, double x) {
  const Digits shortest = shortestDigits(x);
  const std::string_view digits = shortest.view();
  if (std::signbit(x)) out.push_back('-');
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits.substr(1));
  }
  out.append(shortest.exponent < 0 ? "e-" : "e+");
  char exponent[8];
  const char* end =
      std::to_chars(exponent, exponent + sizeof exponent, std::abs(shortest.exponent)).ptr;
  out.append(std::string_view(exponent, static_cast<size_t>(end - exponent)));
}

// `x`, finite, as a JSON number.
template <class Out>
void appendNumber(Out& out, double x) {
  const double magnitude = std::fabs(x);
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
    appendPlainDecimal(out, x);
  } else {
    appendExponentForm(out, x);
  }
}

Error notFinite(double x) {
  return Error("cannot write the number " + formatPlain(x) + " as JSON");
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
  if (!std::isfinite(x)) return notFinite(x);
  std::string out;
  appendNumber(out, x);
  return out;
}

std::string formatPlain(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  std::string out;
  appendPlainDecimal(out, x);
  return out;
}

void Writer::Blocks::spill(std::string_view bytes) {
  while (bytes.size() > kBlockSize - last_.size()) {
    const size_t room = kBlockSize - last_.size();
    last_.append(bytes.substr(0, room));
    bytes.remove_prefix(room);
    full_.push_back(std::move(last_));
    last_ = std::string();
    last_.reserve(kBlockSize);
  }
  last_.append(bytes);
}

std::string Writer::Blocks::joined() && {
  if (full_.empty()) return std::move(last_);
  std::string text;
  text.reserve(full_.size() * kBlockSize + last_.size());
  for (const std::string& block : full_) text.append(block);
  return text.append(last_);
}

std::vector<std::string> Writer::Blocks::blocks() && {
  if (!last_.empty()) full_.push_back(std::move(last_));
  return std::move(full_);
}

Writer::Writer(Escaping escaping, Layout layout) : escaping_(escaping), layout_(layout) {}

void Writer::newLine(size_t depth) {
  out_.push_back('\n');
  for (size_t i = 0; i < depth; ++i) out_.append("  ");
}

void Writer::fail(std::string text) {
  if (error_.ok()) error_ = Error(std::move(text));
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

Writer& Writer::key(Key name) {
  beforeValue();
  out_.push_back('"');
  out_.append(name.name());
  out_.append(layout_ == Layout::Indented ? "\": " : "\":");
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
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out_.append(std::string_view(digits, static_cast<size_t>(end - digits)));
  return *this;
}

Writer& Writer::number(double number) {
  beforeValue();
  if (std::isfinite(number)) {
    appendNumber(out_, number);
  } else {
    fail(notFinite(number).text());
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

Status Writer::failure() const {
  if (!error_.ok()) return error_;
  if (!levels_.empty() || afterKey_) return Error("JSON brackets do not match");
  return Status();
}

Result<std::string> Writer::finish() {
  if (Status status = failure(); !status.ok()) return status.error();
  return std::move(out_).joined();
}

Result<std::vector<std::string>> Writer::finishInBlocks() {
  if (Status status = failure(); !status.ok()) return status.error();
  return std::move(out_).blocks();
}

Result<std::vector<std::string>> Writer::takeBlocks() {
  if (!error_.ok()) return error_.error();
  return std::exchange(out_, Blocks{}).blocks();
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
