/*
 * Checks the JSON decoder and encoder from outside. Each test feeds text to JsonDecode, either
 * alone or with a JsonError and a list of repeated keys to fill. It then compares the resulting
 * Value (its kind, text, integer flag, decimals, map order) or JsonEncode's output against
 * expected rows. Failed decodes must give a nil Value, and the error must record the line, column
 * and kind of token expected. No state is shared between tests.
 */
#include "Json.h"

#include <gtest/gtest.h>

namespace kx {
namespace {

// Decimals follow the digits as written, shifted by the exponent. "1.25e-1" has two written
// decimals plus one from the exponent, giving 3. "1e-400" stops at 30 decimals. A 21-digit integer
// no longer reads as an int and prints rounded.
TEST(Json, DecodesNumbersWithTheirDecimals) {
  struct Row {
    const char* json;
    const char* plain;
    bool isInt;
    int decimals;
  };
  Row rows[] = {
      {"12", "12", true, 0},
      {"-7", "-7", true, 0},
      {"12.50", "12.50", false, 2},
      {"3.0", "3.0", false, 1},
      {"1e-3", "0.001", false, 3},
      {"2.5e2", "250.0", false, 1},
      {"1E+2", "100", false, 0},
      {"1.25e-1", "0.125", false, 3},
      {"1e-400", "0.000000000000000000000000000000", false, 30},
      {"1e999999999999", "", false, 0},
      {"123456789012345678901", "123456789012345700000", false, 0},
  };
  for (const Row& r : rows) {
    Value v = JsonDecode(r.json);
    ASSERT_TRUE(v.IsNumber()) << r.json;
    // An empty plain text marks a row whose printed form is not checked, only its kind and
    // decimals.
    if (*r.plain) {
      EXPECT_EQ(PlainText(v), r.plain) << r.json;
    }
    EXPECT_EQ(v.IsInt(), r.isInt) << r.json;
    EXPECT_EQ(v.Decimals(), r.decimals) << r.json;
  }
  EXPECT_GT(JsonDecode("1e999999999999").Double(), 1e308);  // saturates, stays finite
}

TEST(Json, MapsKeepOrderAndRepeatedKeysTakeTheLastValue) {
  // The second "b" replaces the first one's value, but the key keeps its first place, so the order
  // is b, a and the size is 2.
  Value v = JsonDecode(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v.IsMap());
  ASSERT_EQ(v.AsMap().size(), 2u);
  EXPECT_EQ(v.AsMap().KeyAt(0), "b");
  EXPECT_EQ(v.Get("b").Int(), 3);
  EXPECT_EQ(v.AsMap().KeyAt(1), "a");
}

// A reader that asks is told every key written again, in the text's order, with the object
// that holds it and where the later writing stands; the answer is the same.
TEST(Json, RepeatedKeysAreToldWhereTheyStand) {
  const std::string text =
      "{\"cText\": \"'Nuevo'\",\n"
      " \"aObjects\": [{\"cId\": \"a\", \"nTop\": 1, \"cId\": \"b\"}],\n"
      " \"cText\": \"'Viejo'\", \"x\": {\"k\": 1, \"k\": 2}}";
  JsonError error;
  std::vector<JsonRepeatedKey> repeated;
  const Value v = JsonDecode(text, error, repeated);
  // Collecting repeated keys does not change the decoded value.
  EXPECT_EQ(JsonEncode(v), JsonEncode(JsonDecode(text)));
  ASSERT_EQ(repeated.size(), 3u);
  // Maps are matched by address, which identifies the object that holds each key.
  const Map* object = v.Get("aObjects").AsList()[0].MapPtr();
  const std::tuple<const Map*, std::string, size_t, size_t> expected[] = {
      {object, "cId", 2, 39},
      {v.MapPtr(), "cText", 3, 2},
      {v.Get("x").MapPtr(), "k", 3, 36},
  };
  for (size_t i = 0; i < 3; ++i) {
    const auto& [map, key, line, column] = expected[i];
    EXPECT_EQ(repeated[i].map, map) << i;
    EXPECT_EQ(repeated[i].key, key) << i;
    EXPECT_EQ(repeated[i].nLine, line) << i;
    EXPECT_EQ(repeated[i].nColumn, column) << i;
  }
  // A text that is no JSON tells its error and no key.
  repeated.clear();
  // The duplicate "a" has already been read when decoding fails, yet the list stays empty.
  EXPECT_TRUE(JsonDecode("{\"a\": 1, \"a\": }", error, repeated).IsNil());
  EXPECT_EQ(error.expected, JsonExpected::kValue);
  EXPECT_TRUE(repeated.empty());
}

// Columns count characters, not bytes, from 1. "\r\n" counts as one line break. Incomplete
// literals such as "tru" fail at the value's start, while "1." fails just after the dot.
TEST(Json, MalformedTextGivesNothingAndSaysWhereItStops) {
  using E = JsonExpected;
  struct Row {
    std::string text;
    size_t line, column;
    JsonExpected expected;
  } rows[] = {
      {"", 1, 1, E::kValue},
      {"{", 1, 2, E::kKeyOrBrace},
      {R"({"a":1)", 1, 7, E::kCommaOrBrace},
      {R"({"a":[1,2)", 1, 10, E::kCommaOrBracket},
      {"[1,]", 1, 4, E::kValue},
      {"[1 2]", 1, 4, E::kCommaOrBracket},
      {R"({"a" 1})", 1, 6, E::kColon},
      {R"({"a":1,})", 1, 8, E::kKey},
      {"{\"a\": 1\n \"b\": 2}", 2, 2, E::kCommaOrBrace},  // the missing comma
      {"{\r\n\"a\":\r\n}", 3, 1, E::kValue},
      {"[\"\xC3\xA9\xE2\x82\xAC\", x]", 1, 8, E::kValue},  // "é€" are two columns
      {"tru", 1, 1, E::kValue},
      {"nul", 1, 1, E::kValue},
      {"+1", 1, 1, E::kValue},
      {".5", 1, 1, E::kValue},
      {"-", 1, 2, E::kDigit},
      {"1.", 1, 3, E::kDigit},
      {"1e+", 1, 4, E::kDigit},
      {R"("a)", 1, 3, E::kQuote},
      {"\"a\tb\"", 1, 3, E::kEscapedControl},
      {"\"\\x\"", 1, 3, E::kEscape},
      {"\"\\", 1, 3, E::kEscape},
      {"\"\\u12\"", 1, 6, E::kHexDigits},
      {std::string(kJsonMaxDepth + 1, '['), 1, kJsonMaxDepth + 1, E::kLessNesting},
  };
  for (const Row& r : rows) {
    // Each row is decoded twice, with and without an error to fill, and both must give nil.
    EXPECT_TRUE(JsonDecode(r.text).IsNil()) << r.text;
    JsonError error;
    EXPECT_TRUE(JsonDecode(r.text, error).IsNil()) << r.text;
    EXPECT_EQ(error.expected, r.expected) << r.text;
    EXPECT_EQ(error.nLine, r.line) << r.text;
    EXPECT_EQ(error.nColumn, r.column) << r.text;
  }
  JsonError error;
  JsonDecode("{\"a\": 1\n \"b\": 2}", error);
  EXPECT_EQ(JsonErrorMessage(error), "linea 2, columna 2: se esperaba ',' o '}'");
  // A text that decodes leaves no error behind, also after a failed one.
  EXPECT_EQ(JsonDecode(R"({"a":1})", error).Get("a").Int(), 1);
  EXPECT_EQ(error.expected, JsonExpected::kNothing);
  EXPECT_EQ(JsonErrorMessage(error), "");
}

// Decoding stops after the first complete value. "0123" gives 0 because a leading zero ends the
// number.
TEST(Json, TextAfterTheFirstValueIsIgnored) {
  EXPECT_EQ(JsonDecode(R"({"a":1} trailing [)").Get("a").Int(), 1);
  EXPECT_EQ(JsonDecode("  [1]]]").Len(), 1u);
  EXPECT_EQ(JsonDecode("0123").Int(), 0);  // the first value is 0
}

// A surrogate pair becomes one four-byte UTF-8 character. A lone surrogate, or a high surrogate
// followed by anything other than a low one, becomes U+FFFD, and the following character is kept.
TEST(Json, StringEscapes) {
  struct Row {
    const char* json;
    const char* text;
  };
  Row rows[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u00f1")", "\xC3\xB1"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", "\xEF\xBF\xBD"},    // lone high surrogate
      {R"("\ude00x")", "\xEF\xBF\xBDx"},  // lone low surrogate
      {R"("\ud83d\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {"\"\xC3\xB1\"", "\xC3\xB1"},  // bytes copied as they stand
  };
  for (const Row& r : rows) {
    Value v = JsonDecode(r.json);
    ASSERT_TRUE(v.IsText()) << r.json;
    EXPECT_EQ(v.Str(), r.text) << r.json;
    EXPECT_TRUE(IsValidUtf8(v.Str())) << r.json;
  }
  Value nul = JsonDecode(R"("a\u0000b")");
  EXPECT_EQ(nul.Str(), std::string_view("a\0b", 3));
}

// Exactly kJsonMaxDepth levels decode; list and object nesting both count toward the limit.
TEST(Json, DeepNestingIsRefused) {
  std::string ok(kJsonMaxDepth, '['), okEnd(kJsonMaxDepth, ']');
  EXPECT_TRUE(JsonDecode(ok + okEnd).IsList());
  std::string deep(100000, '[');
  EXPECT_TRUE(JsonDecode(deep).IsNil());
  std::string deepObj;
  for (int i = 0; i < 100000; ++i) deepObj += "{\"a\":";
  EXPECT_TRUE(JsonDecode(deepObj).IsNil());
}

TEST(Json, EncodesCompactly) {
  Value v = Value::NewMap({{"t", "a\"\\\n\x01/\xC3\xB1"},
                           {"i", 5},
                           {"r", Value::Real(2.5, 2)},
                           {"l", Value::NewList({true, false, Value()})},
                           {"d", Value::DateYMD(2024, 5, 6)}});
  EXPECT_EQ(JsonEncode(v),
            "{\"t\":\"a\\\"\\\\\\n\\u0001/\xC3\xB1\",\"i\":5,\"r\":2.50,"
            "\"l\":[true,false,null],\"d\":\"20240506\"}");
  EXPECT_EQ(JsonEncode(Value::Function([](std::span<const Value>) { return Value(); })), "null");
  // A decoded number keeps its written decimals through a round trip, so 2.50 stays 2.50.
  EXPECT_EQ(JsonEncode(JsonDecode(R"({"a":[1,2.50,"x"]})")), R"({"a":[1,2.50,"x"]})");
}

}  // namespace
}  // namespace kx
