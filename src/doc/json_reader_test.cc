/*
 * Checks parse_json() from text to Node tree, and the located errors it gives for bad input. Texts
 * that should parse go mostly through the json() helper, which hands back a Node to inspect; those
 * that should fail call parse_json() directly and read the error from the Result. Errors are
 * compared as complete strings, so both the wording that comes from nlohmann-json and the byte
 * counting behind line and column are fixed here. A change in either shows up as a failed
 * comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "doc/json.h"
#include "decode_helpers.h"

namespace zr::doc {
namespace {

using test::json;

TEST(JsonReader, NumberKinds) {
  Node n = json("0");
  EXPECT_EQ(n.kind, Kind::UInt);
  EXPECT_EQ(n.u, 0u);
  // The largest uint64_t, 2^64 - 1, is still an integer; the value one higher is tested below as a
  // Float.
  n = json("18446744073709551615");
  EXPECT_EQ(n.kind, Kind::UInt);
  EXPECT_EQ(n.u, std::numeric_limits<uint64_t>::max());
  n = json("-1");
  EXPECT_EQ(n.kind, Kind::Int);
  EXPECT_EQ(n.i, -1);
  n = json("-9223372036854775808");
  EXPECT_EQ(n.kind, Kind::Int);
  EXPECT_EQ(n.i, std::numeric_limits<int64_t>::min());
  // The spelling decides the kind: the value is whole, but the point makes it a Float.
  n = json("1.0");
  EXPECT_EQ(n.kind, Kind::Float);
  EXPECT_EQ(n.f, 1.0);
  n = json("2.5E-3");
  EXPECT_EQ(n.kind, Kind::Float);
  EXPECT_EQ(n.f, 0.0025);
  // Integers beyond 64 bits become floats, as does -0 (keeping its sign).
  n = json("18446744073709551616");
  EXPECT_EQ(n.kind, Kind::Float);
  EXPECT_EQ(n.f, 18446744073709551616.0);
  n = json("-9223372036854775809");
  EXPECT_EQ(n.kind, Kind::Float);
  n = json("-0");
  EXPECT_EQ(n.kind, Kind::Float);
  // -0.0 == 0 is true, so only signbit() shows that the minus survived. The handler turns a signed
  // integer 0 into this float because an Int could not hold the sign.
  EXPECT_TRUE(n.f == 0 && std::signbit(n.f));
  n = json("1e-400");  // underflow is a zero, not an error
  EXPECT_EQ(n.kind, Kind::Float);
  EXPECT_EQ(n.f, 0.0);
}

TEST(JsonReader, TreeWithDuplicateKeysInOrder) {
  // In a raw string the backslashes reach the parser as written, so it is the parser that decodes
  // the escapes. The surrogate pair must join into one character of four UTF-8 bytes.
  Node n = json(R"({"b": 1, "a": [true, false, null, "x\u00e9\ud83d\ude00\n"], "b": {}, "": []})");
  ASSERT_EQ(n.kind, Kind::Map);
  EXPECT_FALSE(n.plain);
  // The second "b" counts as an entry of its own: the builder appends each pair without looking
  // for an earlier key.
  ASSERT_EQ(n.entries.size(), 4u);
  EXPECT_EQ(n.entries[0].first.kind, Kind::String);
  EXPECT_EQ(n.entries[0].first.text, "b");
  EXPECT_EQ(n.entries[0].second.u, 1u);
  EXPECT_EQ(n.entries[1].first.text, "a");
  EXPECT_EQ(n.entries[2].first.text, "b");
  EXPECT_EQ(n.entries[2].second.kind, Kind::Map);
  EXPECT_TRUE(n.entries[2].second.entries.empty());
  EXPECT_EQ(n.entries[3].first.text, "");
  EXPECT_EQ(n.entries[3].second.kind, Kind::Seq);

  const Node& a = n.entries[1].second;
  ASSERT_EQ(a.kind, Kind::Seq);
  ASSERT_EQ(a.items.size(), 4u);
  EXPECT_EQ(a.items[0].kind, Kind::Bool);
  EXPECT_TRUE(a.items[0].b);
  EXPECT_EQ(a.items[1].kind, Kind::Bool);
  EXPECT_FALSE(a.items[1].b);
  EXPECT_EQ(a.items[2].kind, Kind::Null);
  EXPECT_EQ(a.items[3].kind, Kind::String);
  EXPECT_EQ(a.items[3].text, "x\xC3\xA9\xF0\x9F\x98\x80\n");
  for (const Node& item : a.items) EXPECT_FALSE(item.plain);

  // An escaped NUL is text like any other character.
  n = json(R"("a\u0000b")");
  // The explicit length is needed because building from a plain C string would stop at the NUL.
  EXPECT_EQ(n.text, std::string("a\0b", 3));
}

TEST(JsonReader, MarksAreWhereTokensEnd) {
  // Columns:    1234567890123456789
  const char* text =
      "{\"id\": 12,\n"                //  line 1
      "  \"list\": [1.5, \"ab\",\n"   //  line 2
      "    true, -7],\n"              //  line 3
      "  \"o\": {\"k\": null}}";      //  line 4
  Node n = json(text);
  auto at = [](const Node& x) { return std::pair(x.mark.line, x.mark.column); };
  using P = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(at(n), P(1, 1));                     // the opening brace
  EXPECT_EQ(at(n.entries[0].first), P(1, 5));    // "id"
  // The lexer has already taken the comma at column 10 when it reports 12, so number_end() steps
  // back to column 9. Strings and literals end on their own last byte and need no such step.
  EXPECT_EQ(at(n.entries[0].second), P(1, 9));   // 12, before the comma
  const Node& list = n.entries[1].second;
  EXPECT_EQ(at(n.entries[1].first), P(2, 8));
  EXPECT_EQ(at(list), P(2, 11));
  EXPECT_EQ(at(list.items[0]), P(2, 14));  // 1.5
  EXPECT_EQ(at(list.items[1]), P(2, 20));  // "ab"
  EXPECT_EQ(at(list.items[2]), P(3, 8));   // true
  EXPECT_EQ(at(list.items[3]), P(3, 12));  // -7, before the bracket
  const Node& o = n.entries[2].second;
  EXPECT_EQ(at(o), P(4, 8));
  EXPECT_EQ(at(o.entries[0].first), P(4, 11));
  EXPECT_EQ(at(o.entries[0].second), P(4, 17));

  // A number at the very end of the input, and one after a byte order mark.
  EXPECT_EQ(at(json("  123")), P(1, 5));
  // The three bytes of the byte order mark count as columns, which puts the digit at 4.
  EXPECT_EQ(at(json("\xEF\xBB\xBF" "7")), P(1, 4));
}

TEST(JsonReader, RecursionLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  Node n = json(nested(128));
  int depth = 1;
  // Starts at 1 for the root and follows the first child down to the empty innermost array.
  for (const Node* p = &n; !p->items.empty(); p = &p->items[0]) ++depth;
  EXPECT_EQ(depth, 128);
  Result<Node> r = parse_json(nested(129));
  ASSERT_FALSE(r);
  // The stack holds 128 open containers when the 129th bracket arrives, and open() refuses that
  // one.
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");

  std::string objects;
  for (int i = 0; i < 200; ++i) objects += "{\"k\":";
  r = parse_json(objects);
  ASSERT_FALSE(r);
  // Each opening piece is 5 bytes long, so the 129th brace is byte 128 * 5 + 1 = 641.
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 641");

  // Far deeper input must fail the same way, without exhausting the stack.
  r = parse_json(std::string(1000000, '['));
  ASSERT_FALSE(r);
  // The handler returns false at byte 129, which stops the parser before it reads the remaining
  // brackets.
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
}

TEST(JsonReader, InvalidInputsGiveLocatedErrors) {
  struct Case {
    // A std::string, not a C string, so that cases can hold NUL bytes.
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
      {"  \n ", "unexpected end of input; expected '[', '{', or a literal at line 2 column 1"},
      {"[1,", "unexpected end of input; expected '[', '{', or a literal at line 1 column 3"},
      {"[1,]", "unexpected ']'; expected '[', '{', or a literal at line 1 column 4"},
      {"[1 2]", "unexpected number literal; expected ']' at line 1 column 4"},
      {"{\"a\" 1}", "unexpected number literal; expected ':' at line 1 column 6"},
      {"{\"a\":1,}", "unexpected '}'; expected string literal at line 1 column 8"},
      {"{1:2}", "unexpected number literal; expected string literal at line 1 column 2"},
      {"{\"a\":[}", "unexpected '}'; expected '[', '{', or a literal at line 1 column 7"},
      {"[\"a\",\n  tru\n]", "invalid literal at line 2 column 6"},
      {"NaN", "invalid literal at line 1 column 1"},
      {"+1", "invalid literal at line 1 column 1"},
      {"/* no */ 1", "invalid literal at line 1 column 1"},
      {"-", "invalid number; expected digit after '-' at line 1 column 1"},
      {"1.e3", "invalid number; expected digit after '.' at line 1 column 3"},
      {"1e+", "invalid number; expected digit after exponent sign at line 1 column 3"},
      {"[01]", "unexpected number literal; expected ']' at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[0, -1e400]", "number out of range at line 1 column 10"},
      {"\"abc", "invalid string: missing closing quote at line 1 column 4"},
      {"\"a\tb\"", "invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t at line 1 column 3"},
      {"\"\\x\"", "invalid string: forbidden character after backslash at line 1 column 3"},
      {"\"\\u12\"", "invalid string: '\\u' must be followed by 4 hex digits at line 1 column 6"},
      {"\"\\ud800\"", "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 8"},
      {"\"\\udc00\"", "invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF at line 1 column 7"},
      // Bytes that are not UTF-8: a stray byte, an overlong form, an encoded
      // surrogate, a cut-off sequence.
      {"[\"ok\", \"\xFF\"]", "invalid string: ill-formed UTF-8 byte at line 1 column 9"},
      {"\"\xC0\xAF\"", "invalid string: ill-formed UTF-8 byte at line 1 column 2"},
      {"\"\xED\xA0\x80\"", "invalid string: ill-formed UTF-8 byte at line 1 column 3"},
      {"\"\xE2\x82\"", "invalid string: ill-formed UTF-8 byte at line 1 column 4"},
      {"\xEF\xBB", "invalid BOM; must be 0xEF 0xBB 0xBF if given at line 1 column 2"},
      {std::string("[\0]", 3), "unexpected NUL byte; expected '[', '{', or a literal at line 1 column 2"},
      // Trailing content, located at its first byte.
      {"01", "trailing characters at line 1 column 2"},
      {"{} []", "trailing characters at line 1 column 4"},
      {"{\"a\":1}}", "trailing characters at line 1 column 8"},
      {"[1]\n\n  x", "trailing characters at line 3 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {std::string("[1]\0", 4), "trailing characters at line 1 column 4"},
  };
  for (const Case& c : cases) {
    Result<Node> r = parse_json(c.text);
    // Must stop the test on success, because error() may be read only from a failed Result.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonReader, WhiteSpaceAroundTheValueIsAllowed) {
  // The parser skips the white space before the value, but finish() checks what follows it. All
  // four bytes that JSON allows as white space therefore appear on both sides.
  EXPECT_EQ(json(" \t\r\n[1] \t\r\n").items.size(), 1u);
}

}  // namespace
}  // namespace zr::doc
