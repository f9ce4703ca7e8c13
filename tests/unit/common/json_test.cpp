#include "common/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace corvane::json {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct EscapeCase {
  std::string_view text;
  std::string_view html;      // content under Escaping::Html
  std::string_view standard;  // content under Escaping::Standard
};

TEST(JsonEscape, Table) {
  const EscapeCase cases[] = {
      {"plain text", "plain text", "plain text"},
      {"a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c"},
      {"\n\r\t", "\\n\\r\\t", "\\n\\r\\t"},
      {std::string_view("\x00\x01\b\f\x1f\x7f", 6), "\\u0000\\u0001\\u0008\\u000c\\u001f\x7f",
       "\\u0000\\u0001\\u0008\\u000c\\u001f\x7f"},
      {"<a href='x'>&amp;</a>", "\\u003ca href='x'\\u003e\\u0026amp;\\u003c/a\\u003e",
       "<a href='x'>&amp;</a>"},
      {"\u2028\u2029", "\\u2028\\u2029", "\u2028\u2029"},
      {"é 中 🎮 /", "é 中 🎮 /", "é 中 🎮 /"},
      // Each byte outside valid UTF-8 becomes one U+FFFD; what follows is kept.
      {"a\xff"
       "b",
       "a\uFFFDb", "a\uFFFDb"},
      {"\x80\xbf", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},                  // stray continuation bytes
      {"\xc0\xaf", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},                  // overlong "/"
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},  // UTF-16 surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // > U+10FFFF
      {"x\xe4\xb8", "x\uFFFD\uFFFD", "x\uFFFD\uFFFD"},        // cut short at the end
      {"\xe4\xb8<", "\uFFFD\uFFFD\\u003c", "\uFFFD\uFFFD<"},  // cut short by ASCII
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(escape(c.text), c.html) << c.text;
    EXPECT_EQ(escape(c.text, Escaping::Standard), c.standard) << c.text;
    EXPECT_EQ(quote(c.text, Escaping::Standard), std::string("\"").append(c.standard) + "\"");
  }
}

TEST(JsonEscape, EscapedTextsReadBack) {
  const std::string text = "<é\"\\\n\u2028\x01>";
  for (Escaping escaping : {Escaping::Html, Escaping::Standard}) {
    Result<boost::json::value> back = parse(quote(text, escaping));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back.value().as_string(), text);
  }
}

struct NumberCase {
  double x;
  std::string_view json;
  std::string plain;
};

TEST(JsonNumber, Table) {
  const NumberCase cases[] = {
      {0, "0", "0"},
      {-0.0, "-0", "-0"},
      {3, "3", "3"},
      {20.0, "20", "20"},
      {2.5, "2.5", "2.5"},
      {19.87, "19.87", "19.87"},
      {-19.98, "-19.98", "-19.98"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {0.000001, "0.000001", "0.000001"},
      {1e-7, "1e-7", "0.0000001"},
      {-1.5e-7, "-1.5e-7", "-0.00000015"},
      {1e20, "100000000000000000000", "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000", "123456789012345680000"},
      {1e21, "1e+21", "1000000000000000000000"},
      {-1.25e21, "-1.25e+21", "-1250000000000000000000"},
      {1e300, "1e+300", "1" + std::string(300, '0')},
      {5e-324, "5e-324", "0." + std::string(323, '0') + "5"},
      {9007199254740993.0, "9007199254740992", "9007199254740992"},
  };
  for (const NumberCase& c : cases) {
    Result<std::string> json = formatNumber(c.x);
    ASSERT_TRUE(json) << c.plain;
    EXPECT_EQ(json.value(), c.json);
    EXPECT_EQ(formatPlain(c.x), c.plain);
  }
}

TEST(JsonNumber, ShortestFormsReadBackExactly) {
  std::mt19937_64 bits(20240501);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::bit_cast<double>(bits());
    if (!std::isfinite(x)) continue;
    const std::string json = formatNumber(x).value();
    const std::string plain = formatPlain(x);
    EXPECT_EQ(std::strtod(json.c_str(), nullptr), x) << json;
    EXPECT_EQ(std::strtod(plain.c_str(), nullptr), x) << plain;
    EXPECT_EQ(plain.find('e'), std::string::npos) << plain;
  }
}

TEST(JsonNumber, NonFiniteIsRefused) {
  for (double x : {kInf, -kInf, kNaN}) {
    Result<std::string> json = formatNumber(x);
    ASSERT_FALSE(json);
    EXPECT_NE(json.error().text().find(formatPlain(x)), std::string::npos) << json.error().text();

    // The writer reports the same error and keeps the first one.
    Writer writer;
    writer.beginArray().number(1).number(x).number(-kInf).endArray();
    Result<std::string> text = writer.finish();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), json.error());
  }
  EXPECT_EQ(formatPlain(kInf), "+Inf");
  EXPECT_EQ(formatPlain(-kInf), "-Inf");
  EXPECT_EQ(formatPlain(kNaN), "NaN");
}

TEST(JsonWriter, CompactEnvelope) {
  Writer writer;
  writer.beginObject().key("code").integer(200).key("data").beginArray();
  writer.beginObject()
      .key("time")
      .string("2024-05-01T20:00:10Z")
      .key("is_online")
      .boolean(true)
      .key("tps")
      .number(20.0)
      .key("online_player")
      .integer(std::numeric_limits<int64_t>::min())
      .key("max_player")
      .integer(std::numeric_limits<int64_t>::max())
      .endObject();
  writer.beginObject().key("a<b").null().key("raw").raw(R"({"x": [1, 2]})").endObject();
  writer.beginArray().endArray().beginObject().endObject();
  writer.endArray().endObject();
  Result<std::string> text = writer.finish();
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(text.value(),
            R"({"code":200,"data":[{"time":"2024-05-01T20:00:10Z","is_online":true,"tps":20,)"
            R"("online_player":-9223372036854775808,"max_player":9223372036854775807},)"
            R"({"a\u003cb":null,"raw":{"x": [1, 2]}},[],{}]})");
}

TEST(JsonWriter, IndentedForm) {
  Writer writer(Escaping::Standard, Layout::Indented);
  writer.beginObject()
      .key("online_player")
      .integer(2)
      .key("max_player")
      .integer(20)
      .key("player_list")
      .beginArray()
      .string("<a>")
      .string("b\xff")
      .endArray()
      .key("nested")
      .beginObject()
      .key("empty_list")
      .beginArray()
      .endArray()
      .key("empty_object")
      .beginObject()
      .endObject()
      .key("lists")
      .beginArray()
      .beginArray()
      .number(19.5)
      .endArray()
      .endArray()
      .endObject()
      .endObject();
  Result<std::string> text = writer.finish();
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(text.value(),
            "{\n"
            "  \"online_player\": 2,\n"
            "  \"max_player\": 20,\n"
            "  \"player_list\": [\n"
            "    \"<a>\",\n"
            "    \"b\uFFFD\"\n"
            "  ],\n"
            "  \"nested\": {\n"
            "    \"empty_list\": [],\n"
            "    \"empty_object\": {},\n"
            "    \"lists\": [\n"
            "      [\n"
            "        19.5\n"
            "      ]\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST(JsonWriter, ALongTextIsHandedOverInFullBlocks) {
  // Escapes and numbers fall across block boundaries too.
  Writer blocks, whole;
  std::string expected = "[";
  for (Writer* w : {&blocks, &whole}) w->beginArray();
  for (int i = 0; expected.size() <= 2 * Writer::kBlockSize; ++i) {
    for (Writer* w : {&blocks, &whole}) w->string("<\xff>").integer(i);
    expected.append(i > 0 ? "," : "").append("\"\\u003c\uFFFD\\u003e\",").append(std::to_string(i));
  }
  expected.append("]");
  for (Writer* w : {&blocks, &whole}) w->endArray();

  Result<std::vector<std::string>> parts = blocks.finishInBlocks();
  ASSERT_TRUE(parts) << parts.error().text();
  ASSERT_EQ(parts.value().size(), 3u);
  EXPECT_EQ(parts.value()[0].size(), Writer::kBlockSize);
  EXPECT_EQ(parts.value()[1].size(), Writer::kBlockSize);
  const std::string joined = parts.value()[0] + parts.value()[1] + parts.value()[2];
  // Not EXPECT_EQ: a failure would print megabytes.
  EXPECT_TRUE(joined == expected);
  EXPECT_TRUE(whole.finish().value() == expected);
}

TEST(JsonWriter, UnmatchedBracketsFail) {
  Writer open;
  open.beginObject().key("a").integer(1);
  EXPECT_FALSE(open.finish());

  Writer crossed;
  crossed.beginArray().endObject();
  EXPECT_FALSE(crossed.finish());

  Writer dangling;
  dangling.beginObject().key("a").endObject();
  EXPECT_FALSE(dangling.finish());

  Writer extra;
  extra.endArray();
  EXPECT_FALSE(extra.finish());
}

TEST(JsonParse, ReadsValues) {
  Result<boost::json::value> value = parse(R"( {"type": 0, "data": {"n": [1, 2.5, "x", null]}} )");
  ASSERT_TRUE(value) << value.error().text();
  const boost::json::array& n = value.value().at("data").at("n").as_array();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[0].to_number<double>(), 1.0);
  EXPECT_EQ(n[1].as_double(), 2.5);
  EXPECT_TRUE(n[3].is_null());
}

TEST(JsonParse, ErrorsNameProblemAndOffset) {
  const std::string deep(100, '[');
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "invalid JSON at offset 0: "},          {"{\"a\": 1", "invalid JSON at offset 7: "},
      {"[1,]", "invalid JSON at offset 3: "},      {"{} x", "invalid JSON at offset 3: "},
      {"\"a\xff\"", "invalid JSON at offset 2: "}, {"<html>", "invalid JSON at offset 0: "},
      {deep, "invalid JSON at offset "},
  };
  for (const auto& [text, prefix] : cases) {
    Result<boost::json::value> value = parse(text);
    ASSERT_FALSE(value) << text;
    EXPECT_TRUE(value.error().text().starts_with(prefix)) << value.error().text();
    EXPECT_GT(value.error().text().size(), prefix.size()) << "the problem is named";
  }
}

}  // namespace
}  // namespace corvane::json
