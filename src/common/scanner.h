#pragma once
// Reading the fields of a fixed-form text from left to right (time texts, HTTP dates). Each step
// either consumes what it expects and says so, or fails and leaves the position where it was.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane {

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  [[nodiscard]] bool done() const { return pos_ == text_.size(); }
  // What is left to read.
  [[nodiscard]] std::string_view rest() const { return text_.substr(pos_); }
  [[nodiscard]] size_t position() const { return pos_; }
  // Goes back to a position given by position(), to try another reading.
  void rewind(size_t position) { pos_ = position; }
  // Consumes `count` characters of rest(), which the caller has checked.
  void skip(size_t count) { pos_ += count; }

  bool literal(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool literal(std::string_view expected) {
    if (!rest().starts_with(expected)) return false;
    pos_ += expected.size();
    return true;
  }

  // Between `min` and `max` ASCII digits, as many as stand there up to `max`; nothing when
  // fewer than `min` stand there.
  std::optional<int> number(size_t min, size_t max) {
    size_t n = 0;
    int value = 0;
    while (n < max && pos_ + n < text_.size() && isDigit(text_[pos_ + n])) {
      value = value * 10 + (text_[pos_ + n] - '0');
      ++n;
    }
    if (n < min) return std::nullopt;
    pos_ += n;
    return value;
  }

  // Exactly `count` characters of digits, of which the first may be a blank instead (the day of
  // an asctime date).
  std::optional<int> blankPaddedNumber(size_t count) {
    if (text_.size() - pos_ < count) return std::nullopt;
    int value = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (i == 0 && c == ' ') continue;
      if (!isDigit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }

  // Which of `names` stands here, the first that does.
  template <size_t N>
  std::optional<int> oneOf(const std::array<std::string_view, N>& names) {
    for (size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }

  static constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace corvane
