/*
 * Pins how plain YAML text gets its type and when a string may be written without quotes. Fixed
 * tables drive resolve_plain() through null, bool, string, integer and float spellings, and
 * can_write_plain() through texts on both sides of its decision. A last test joins the two halves:
 * seeded random texts go through write_yaml() and parse_yaml(), and what comes back is compared
 * with the original text and with can_write_plain(). Table checks stream the input text, so a
 * failure names its spelling.
 */
#include "doc/scalar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "doc/yaml.h"

namespace zr::doc {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(ResolvePlain, NullBoolAndString) {
  for (const char* t : {"", "~", "null", "Null", "NULL"}) EXPECT_EQ(resolve_plain(t).kind, Kind::Null) << t;
  for (const char* t : {"true", "True", "TRUE"}) {
    EXPECT_EQ(resolve_plain(t).kind, Kind::Bool) << t;
    EXPECT_TRUE(resolve_plain(t).b) << t;
  }
  for (const char* t : {"false", "False", "FALSE"}) {
    EXPECT_EQ(resolve_plain(t).kind, Kind::Bool) << t;
    EXPECT_FALSE(resolve_plain(t).b) << t;
  }
  // Near misses that must stay text: mixed case outside the accepted spellings, a sign before a
  // prefix, an uppercase prefix, digits outside the base, and leading zeros. The zeros matter only
  // for integers: "007" is a String here, while "007.5" is a Float below.
  for (const char* t : {"nULL", "tRUE", "yes", "no", "on", "off", "y", "inf", "nan", "infinity", "-inf", ".inF",
                        "+.nan", "-.nan", "007", "-01", "+00", "0x", "0xg", "+0x10", "-0o7", "0X10", "0o8", "0b2",
                        "1e", "1e+", ".", "+", "-", "1.2.3", "1_000", "1:30", "e5", ".e5", "0x1_0", " 1", "1 ",
                        "5 ms", "30s", "1.0.0", "--1", "1e5.0"}) {
    EXPECT_EQ(resolve_plain(t).kind, Kind::String) << t;
  }
}

TEST(ResolvePlain, Integers) {
  struct Case {
    const char* text;
    uint64_t u;
  };
  // Non-negative integers are UInt, and so is "-0", which has no negative value to keep. Zeros
  // after a prefix do not count towards the width, so the long hex form is still 1; "0o17" is 1 *
  // 8 + 7 = 15.
  for (Case c : std::vector<Case>{{"0", 0},
                                  {"-0", 0},
                                  {"+0", 0},
                                  {"7", 7},
                                  {"+42", 42},
                                  {"18446744073709551615", UINT64_MAX},
                                  {"0x1F", 31},
                                  {"0xff", 255},
                                  {"0x00000000000000000001", 1},
                                  {"0o17", 15},
                                  {"0b101", 5}}) {
    Resolved r = resolve_plain(c.text);
    EXPECT_EQ(r.kind, Kind::UInt) << c.text;
    EXPECT_EQ(r.u, c.u) << c.text;
  }
  struct SCase {
    const char* text;
    int64_t i;
  };
  // Int is expected just for values below zero, down to the lowest that 64 signed bits hold.
  for (SCase c : std::vector<SCase>{{"-1", -1}, {"-9223372036854775808", INT64_MIN}, {"-123", -123}}) {
    Resolved r = resolve_plain(c.text);
    EXPECT_EQ(r.kind, Kind::Int) << c.text;
    EXPECT_EQ(r.i, c.i) << c.text;
  }
}

TEST(ResolvePlain, IntegersPastSixtyFourBitsAreFloats) {
  // The first two are one step outside the integer ranges: UINT64_MAX + 1 and INT64_MIN - 1.
  // Comparing with strtod() exactly, without a tolerance, makes a rounding difference fail.
  for (const char* t : {"18446744073709551616", "-9223372036854775809", "99999999999999999999999999",
                        "-123456789012345678901234567890"}) {
    Resolved r = resolve_plain(t);
    EXPECT_EQ(r.kind, Kind::Float) << t;
    EXPECT_EQ(r.f, std::strtod(t, nullptr)) << t;
  }
  // 400 nines exceed the largest double, about 1.8e308, so the result is infinite but the kind is
  // still decided by the digits.
  EXPECT_EQ(resolve_plain(std::string(400, '9')).f, kInf);
  EXPECT_EQ(resolve_plain("-" + std::string(400, '9')).f, -kInf);

  // Prefixed forms too, correctly rounded.
  EXPECT_EQ(resolve_plain("0x10000000000000000").f, 18446744073709551616.0);
  // A run of one-bits longer than the 53 a double keeps: dropping the extra bits would give a
  // smaller value than rounding does.
  EXPECT_EQ(resolve_plain("0x1fffffffffffffffff").f, std::strtod("0x1fffffffffffffffff", nullptr));
  // 2 * 8^21 is 2^64, the same value as the hex and binary forms around it.
  EXPECT_EQ(resolve_plain("0o2000000000000000000000").f, 18446744073709551616.0);
  EXPECT_EQ(resolve_plain("0b1" + std::string(64, '0')).f, 18446744073709551616.0);
  EXPECT_EQ(resolve_plain("0x1" + std::string(300, '0')).f, kInf);
}

TEST(ResolvePlain, Floats) {
  struct Case {
    const char* text;
    double f;
  };
  // A point or an exponent is enough to make a Float, even for whole values such as "1.0" and
  // "1E3". The extremes cover a subnormal, overflow to infinity, underflow to zero and an exponent
  // too large for an int.
  for (Case c : std::vector<Case>{{"1.10", 1.1},
                                  {"1.0", 1.0},
                                  {"1.", 1.0},
                                  {".5", 0.5},
                                  {"+.5", 0.5},
                                  {"-.5", -0.5},
                                  {"-0.0", -0.0},
                                  {"007.5", 7.5},
                                  {"1e16", 1e16},
                                  {"1E3", 1000},
                                  {"1.5e-7", 1.5e-7},
                                  {"2e+2", 200},
                                  {"0.1", 0.1},
                                  {"123456789.123456789", 123456789.123456789},
                                  {"4e-320", 4e-320},
                                  {"1e999", kInf},
                                  {"-1e999", -kInf},
                                  {"1e-999", 0.0},
                                  {"-1e-999", -0.0},
                                  {"1e99999999999999999999", kInf},
                                  {".inf", kInf},
                                  {".Inf", kInf},
                                  {"+.INF", kInf},
                                  {"-.inf", -kInf},
                                  {"-.Inf", -kInf},
                                  {"-.INF", -kInf}}) {
    Resolved r = resolve_plain(c.text);
    ASSERT_EQ(r.kind, Kind::Float) << c.text;
    EXPECT_EQ(r.f, c.f) << c.text;
    // -0.0 == 0.0 holds, so the comparison above cannot tell "-1e-999" from "1e-999"; the sign bit
    // can.
    EXPECT_EQ(std::signbit(r.f), std::signbit(c.f)) << c.text;
  }
  // A long digit string with an exponent that brings it back into range.
  EXPECT_EQ(resolve_plain("0." + std::string(400, '0') + "1e401").f, 1.0);
  // NaN is unequal to itself, so these spellings cannot sit in the table above.
  for (const char* t : {".nan", ".NaN", ".NAN"}) {
    EXPECT_EQ(resolve_plain(t).kind, Kind::Float) << t;
    EXPECT_TRUE(std::isnan(resolve_plain(t).f)) << t;
  }
}

TEST(CanWritePlain, Decisions) {
  // Indicators are harmless in the right place: "a:b" and "a#b" pass, while "a: b" and "a #b" are
  // refused below.
  for (const char* t : {"Demo", "Power supply check", "1.2.3", "v1.10", "30s", "5 ms", "a:b", "http://x/y#z",
                        "a#b", "it's", "say \"hi\"", "x-y", "a, b", "f(x) [V]", "not {flow}", "Démo", "日本語",
                        "100%", "a - b", "e5", "x!"}) {
    EXPECT_TRUE(can_write_plain(t)) << t;
  }
  // Stricter than resolve_plain(): "yes", "1_000" and "1:30" resolve to String, yet are refused as
  // plain output.
  for (const char* t : {"", " lead", "trail ", "a: b", "a #b", "end:", "#x", "- x", "-x", "?x", ":x", "[x", "]x",
                        "{x", "}x", ",x", "&a", "*a", "!t", "|x", ">x", "'x", "\"x", "%x", "@x", "`x", "...",
                        "...x", "---", "1.10", "10", "0x1F", "true", "~", "null", ".inf", ".nan", "yes", "No",
                        "on", "OFF", "y", "<<", "=", "1_000", "1:30", "+1_0", "2024-01-31", "0b12", "1.5e3",
                        "a\nb", "a\tb", "a\rb", "\x7f", "a\xc2\x85", "a\u2028b", "\xef\xbb\xbfx", "bad\xff"}) {
    EXPECT_FALSE(can_write_plain(t)) << t;
  }
}

// Whatever the text, writing it as a value, an item or a key and reading it
// back gives the same text as a String; a text can_write_plain accepts comes
// back plain.
TEST(CanWritePlain, GeneratedTextsRoundTrip) {
  // Each piece is valid UTF-8, hence so is each joined text. A malformed piece would break the
  // test, because the writer replaces such bytes with U+FFFD.
  static const std::vector<std::string> kPieces = {
      " ", "  ", ":", ": ", "#", " #", "-", "- ", "?", ",", "[", "]", "{", "}", "&", "*", "!", "|", ">", "'",
      "\"", "%", "@", "`", "\\", "\n", "\n\n", "\t", "\r", "0", "1", "7", "x", "o", "b", "e", "E", ".", "+",
      "_", "~", "a", "Z", "null", "true", "inf", "nan", "---", "...", "é", "\u2028", "\u00a0", "\xc2\x85",
      "\x01", "\x7f", "\xef\xbb\xbf", "日", "<<"};
  std::mt19937 rng(20240531);
  std::uniform_int_distribution<size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 6);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // At least one non-empty piece is added, so the text is never empty. No piece contains "k" or
    // "s", so the generated key cannot equal "k" or "list".
    for (int n = length(rng); n > 0; --n) text += kPieces[piece(rng)];
    Node doc = Node::map();
    doc.add("k", Node::string(text));
    doc.add(text, Node::string("v"));
    doc.add("list", Node::seq().push(Node::string(text)));
    std::string yaml = write_yaml(doc);
    auto back = parse_yaml(yaml);
    // Fatal checks, since the lines below dereference the result and index its entries.
    ASSERT_TRUE(back.has_value()) << back.error() << "\n" << yaml;
    ASSERT_EQ(back->entries.size(), 3u) << yaml;
    const Node& value = back->entries[0].second;
    const Node& key = back->entries[1].first;
    const Node& item = back->entries[2].second.items.at(0);
    for (const Node* n : {&value, &key, &item}) {
      EXPECT_EQ(n->kind, Kind::String) << yaml;
      EXPECT_EQ(n->text, text) << yaml;
      // Equality tests both directions: a refused text such as "true" must also come back with
      // plain unset.
      EXPECT_EQ(n->plain, can_write_plain(text)) << yaml;
    }
  }
}

}  // namespace
}  // namespace zr::doc
