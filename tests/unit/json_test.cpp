/*
 * Checks the JSON parser, the writer and the JavaScript-style conversions against exact expected
 * results. Literal JSON goes through parsed() into a Value, which is then marshalled back or
 * handed to the coercion functions, so a wrong result may come from either the reading or the
 * writing side. Broken text takes two other routes: parse() must refuse it, while parsePartial()
 * must return what was finished before the break.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "host/json/coerce.hpp"
#include "host/json/json.hpp"

using namespace kx::json;

namespace {

// A failed parse is recorded as a test failure and a default Value returned, so the caller goes on
// without dereferencing a missing result.
Value parsed(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
  return v ? *v : Value();
}

}  // namespace

TEST(Json, NumbersKeepTheirTextThroughARoundTrip) {
  // Passing through a double would spoil these: 1.50 would lose its zero and 1e400 would overflow
  // to infinity.
  const char* text = R"({"a":1.50,"b":-0,"c":12345678901234567890123,"d":1e400,"e":[0.1,2E-3]})";
  EXPECT_EQ(marshal(parsed(text)), text);
}

TEST(Json, WriterDoesNotEscapeHtmlAndEscapesControls) {
  Value v;
  // The last three bytes are U+2028 in UTF-8, which is escaped, while 0x7f stays as it is.
  v["s"] = std::string("<a&b>\"\\\n\t\x01\x7f\xe2\x80\xa8");
  EXPECT_EQ(marshal(v), R"({"s":"<a&b>\"\\\n\t\u0001)"
                        "\x7f"
                        R"(\u2028"})");
}

TEST(Json, WriterReplacesInvalidUtf8) {
  // The literals are split because a b right after \xff would be read as another hex digit. The
  // lone lead byte 0xc3 is replaced just like 0xff.
  EXPECT_EQ(marshal(Value(std::string("a\xff"
                                      "b\xc3"))),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
}

TEST(Json, NumberTextFollowsJavaScript) {
  struct Case {
    double d;
    const char* text;
  };
  // Plain digits run up to 1e20 and down to 0.000001; 1e21 and 1e-7 switch to an exponent.
  for (auto c : std::initializer_list<Case>{{0, "0"},
                                            {5, "5"},
                                            {1.5, "1.5"},
                                            {-2.25, "-2.25"},
                                            {1e21, "1e+21"},
                                            {1e20, "100000000000000000000"},
                                            {0.000001, "0.000001"},
                                            {1e-7, "1e-7"},
                                            {1.5e-7, "1.5e-7"},
                                            {0.1, "0.1"}}) {
    EXPECT_EQ(numberToText(c.d), c.text) << c.d;
  }
}

TEST(Json, LastDuplicateKeyWins) {
  auto v = parsed(R"({"a":1,"a":2})");
  ASSERT_NE(v.find("a"), nullptr);
  EXPECT_EQ(v.find("a")->numberText(), "2");
}

TEST(Json, RejectsBrokenAndTrailingText) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "{} x", "nul", "'a'"}) {
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  }
}

TEST(Json, PartialParseKeepsWhatCameBeforeTheDamage) {
  bool complete = true;
  // The text stops inside the name of u's first member: u was opened and stays, as an empty
  // object, and the unfinished member goes.
  Value v = parsePartial(R"({"id":"abc","name":"Desk","trusted":["x"],"offers":{"t":{"a":1},"u":{"b")", &complete);
  EXPECT_FALSE(complete);
  EXPECT_EQ(marshal(v), R"({"id":"abc","name":"Desk","trusted":["x"],"offers":{"t":{"a":1},"u":{}}})");
  Value cut = parsePartial(R"({"id":"abc","pin":)", &complete);
  EXPECT_EQ(marshal(cut), R"({"id":"abc"})");
  Value whole = parsePartial(R"({"a":[1]})", &complete);
  EXPECT_TRUE(complete);
  EXPECT_EQ(marshal(whole), R"({"a":[1]})");
}

TEST(Coerce, Table) {
  struct Case {
    const char* json;
    std::string str;
    double f;
    std::int64_t i;
    bool truthy;
  };
  // The number must be the whole string apart from outer spaces, so "12abc" gives 0. The integer
  // is cut, not rounded (12.5 gives 12), and -5, infinity and NaN give 0.
  const Case cases[] = {
      {R"("abc")", "abc", 0, 0, true},
      {R"(" 12.5 ")", " 12.5 ", 12.5, 12, true},
      {R"("")", "", 0, 0, false},
      {R"("0")", "0", 0, 0, true},
      {R"("1e3")", "1e3", 1000, 1000, true},
      {R"("+7")", "+7", 7, 7, true},
      {R"("12abc")", "12abc", 0, 0, true},
      {"1.50", "1.50", 1.5, 1, true},
      {"-5", "-5", -5, 0, true},
      {"0", "0", 0, 0, false},
      {"0.0", "0.0", 0, 0, false},
      {"true", "true", 1, 1, true},
      {"false", "", 0, 0, false},
      {"null", "", 0, 0, false},
      {"[]", "", 0, 0, true},
      {"{}", "", 0, 0, true},
      {"1e400", "1e400", INFINITY, 0, true},
      {R"("NaN")", "NaN", NAN, 0, true},
  };
  for (const auto& c : cases) {
    Value v = parsed(c.json);
    EXPECT_EQ(jsString(v), c.str) << c.json;
    double f = jsFloat(v);
    // NaN is unequal to itself, so EXPECT_EQ could not match it.
    if (std::isnan(c.f)) EXPECT_TRUE(std::isnan(f)) << c.json;
    else EXPECT_EQ(f, c.f) << c.json;
    EXPECT_EQ(jsInt(v), c.i) << c.json;
    EXPECT_EQ(truthy(v), c.truthy) << c.json;
  }
  EXPECT_EQ(jsString(nullptr), "");
  EXPECT_FALSE(truthy(nullptr));
  EXPECT_EQ(jsInt(nullptr), 0);
}

TEST(Coerce, SliceCountsUtf16Units) {
  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  };
  const Case cases[] = {
      {"hello", 3, "hel"},
      {"h\xc3\xa9llo", 2, "h\xc3\xa9"},  // é is one unit
      {"a\xf0\x9f\x98\x80"
       "b",
       3, "a\xf0\x9f\x98\x80"},  // 😀 is two units
      {"a\xf0\x9f\x98\x80"
       "b",
       2, "a\xef\xbf\xbd"},  // a pair cut in half
      {"abc", 10, "abc"},
      {"", 5, ""},
      {"x\xffy", 2, "x\xef\xbf\xbd"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsSlice(c.in, c.n), c.out) << c.in << " " << c.n;
  // One unit for a, two for the emoji's surrogate pair, one for é: 4.
  EXPECT_EQ(utf16Length("a\xf0\x9f\x98\x80\xc3\xa9"), 4u);
}
