#pragma once
// Failures travel as values beside results; nothing is thrown across module boundaries.

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/check.h"

namespace corvane {

// An error is its text, the words a log line or a reply shows, and the kind of failure for the
// few callers that act on the kind; every other caller reads the text alone.
class Error {
 public:
  enum class Code {
    Other,
    Transient,  // may pass when tried again later: the file busy or locked, the disk full, ...
  };

  explicit Error(std::string text, Code code = Code::Other) : text_(std::move(text)), code_(code) {}
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] Code code() const { return code_; }
  bool operator==(const Error&) const = default;

 private:
  std::string text_;
  Code code_;
};

// The outcome of an operation that gives nothing on success: ok() on success (a default-made
// Status), otherwise the error. It cannot be dropped unread.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const { return !error_.has_value(); }
  // The failure; only for a Status that is not ok().
  [[nodiscard]] const Error& error() const {
    CORVANE_DCHECK(error_.has_value());
    return *error_;
  }
  bool operator==(const Status&) const = default;

 private:
  std::optional<Error> error_;
};

// A value or the error that kept it from being made.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design

  [[nodiscard]] bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  [[nodiscard]] T& value() & { return std::get<0>(state_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
  [[nodiscard]] const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace corvane
