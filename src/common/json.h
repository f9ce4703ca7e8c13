#pragma once
// JSON: the one writer behind every JSON text the system produces, and the reading glue over
// Boost.JSON.
//
// Writing: texts are escaped as JSON requires (\" \\ \n \r \t, \u00xx for the other control
// characters); a byte that is not part of valid UTF-8 is written as U+FFFD. HTML escaping, the
// default, also writes < > & as \u003c \u003e \u0026 and U+2028 U+2029 as \u2028 \u2029, so a
// text is safe to embed in a page. Floats take the shortest form that reads back as the same
// value: plain decimal for magnitudes from 1e-6 up to but excluding 1e21 (20.0 as 20, 19.87 as
// 19.87), exponent form outside that (1e-7, 1.5e+21). A float that is not finite has no JSON form
// and makes the write fail.

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane::json {

enum class Escaping {
  Html,      // standard escapes plus < > & U+2028 U+2029
  Standard,  // only what JSON itself requires
};

enum class Layout {
  Compact,   // no white space between tokens
  Indented,  // two spaces per level, ": " after keys, one member or element per line
};

// The content of a JSON string literal for `text`, without the surrounding quotes.
std::string escape(std::string_view text, Escaping escaping = Escaping::Html);

// `text` as a JSON string literal, quotes included.
std::string quote(std::string_view text, Escaping escaping = Escaping::Html);

// `x` as a JSON number; an error for an infinity or NaN.
Result<std::string> formatNumber(double x);

// `x` in the shortest plain decimal form that reads back as the same value, never with an
// exponent and without a point when whole (3, 2.5, 20, 1e21 as "1" and 21 zeros). For log
// lines; infinities and NaN come out as "+Inf", "-Inf" and "NaN".
std::string formatPlain(double x);

// A member name fixed in the program, checked when the program is compiled to need no escaping
// under either escaping (printable ASCII other than " \ < > &), so it is written as it stands
// instead of being scanned at every use.
//
//   constexpr json::Key kCode{"code"};
class Key {
 public:
  consteval explicit Key(std::string_view name) : name_(name) {
    for (const char c : name) {
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') {
        throw "this key needs escaping";  // not a constant expression: the build stops here
      }
    }
  }
  [[nodiscard]] std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

// A streaming builder. Calls are chained in document order; `key` comes before each member's
// value inside an object. The first failure (a float that is not finite, brackets that do not
// match) is kept and `finish` reports it.
//
//   json::Writer w;
//   w.beginObject().key("code").integer(200).key("data").null().endObject();
//   Result<std::string> text = w.finish();  // {"code":200,"data":null}
//
// The text is written in blocks of kBlockSize bytes, so that a long one grows without moving
// what it already holds and never needs room for twice its size; `finishInBlocks` hands it over
// in those blocks, ready for a gathered write.
class Writer {
 public:
  static constexpr size_t kBlockSize = size_t{1024} * 1024;

  explicit Writer(Escaping escaping = Escaping::Html, Layout layout = Layout::Compact);

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& key(Key name);

  Writer& string(std::string_view text);
  Writer& integer(int64_t number);
  Writer& number(double number);
  Writer& boolean(bool value);
  Writer& null();
  // Splices `fragment`, already valid JSON, in as one value, unchanged (not re-indented).
  Writer& raw(std::string_view fragment);

  // The finished text (no line feed at its end), or the first failure. Ends the writer's use.
  Result<std::string> finish();
  // The same, as the blocks it was written in: each of kBlockSize bytes but the last, which may
  // be shorter; none for an empty text. Ends the writer's use.
  Result<std::vector<std::string>> finishInBlocks();
  // The text written so far, in its blocks, or the first failure; the writer goes on after it,
  // so a long text can be sent in pieces as it is written.
  Result<std::vector<std::string>> takeBlocks();

 private:
  // The text written so far: the full blocks and the one being filled.
  class Blocks {
   public:
    void append(std::string_view bytes) {
      if (bytes.size() <= kBlockSize - last_.size()) {
        last_.append(bytes);
      } else {
        spill(bytes);
      }
    }
    void push_back(char c) {
      if (last_.size() < kBlockSize) {
        last_.push_back(c);
      } else {
        spill({&c, 1});
      }
    }
    std::string joined() &&;
    std::vector<std::string> blocks() &&;

   private:
    void spill(std::string_view bytes);
    std::vector<std::string> full_;
    std::string last_;
  };

  struct Level {
    bool isObject;
    bool empty = true;
  };

  void beforeValue();
  void open(char bracket, bool isObject);
  void close(char bracket, bool isObject);
  void newLine(size_t depth);
  void fail(std::string text);
  // The first failure, or brackets left open.
  Status failure() const;

  Escaping escaping_;
  Layout layout_;
  Blocks out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
  Status error_;
};

// Reads one JSON text into a value tree. Never throws; the error text names the problem and
// the offset where reading stopped.
Result<boost::json::value> parse(std::string_view text);

}  // namespace corvane::json
