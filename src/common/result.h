#pragma once
// Failures travel as values beside results; nothing is thrown across module boundaries.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace corvane {

// An error is its text: the words a log line or a reply shows.
class Error {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] const std::string& text() const { return text_; }
  bool operator==(const Error&) const = default;

 private:
  std::string text_;
};

// The outcome of an operation that gives nothing on success: empty, or the error. It reads like
// std::optional<Error> (true when it holds an error), and cannot be dropped unread.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(std::nullopt_t) {}                          // NOLINT: implicit by design
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  // NOLINTNEXTLINE(readability-identifier-naming): the std::optional spelling
  [[nodiscard]] bool has_value() const { return error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  const Error& operator*() const { return *error_; }
  const Error* operator->() const { return &*error_; }
  [[nodiscard]] const Error& value() const { return error_.value(); }
  bool operator==(const Status&) const = default;
  bool operator==(std::nullopt_t) const { return !has_value(); }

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
