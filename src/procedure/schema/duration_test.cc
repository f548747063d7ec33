/*
 * Checks parse_duration() and format_duration() against tables of worked cases, then against each
 * other by writing a value and reading it back. The tables fix the grammar, the exact error texts
 * and the saturation at the 64-bit maximum. The round trips cover unit boundaries, seeded random
 * values and the top of the range.
 */
#include "procedure/schema/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace zr::procedure::schema {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Takes the character as a string because one code point can fill several bytes, as the
// Arabic-Indic digit and U+FFFD do below.
std::string invalid_character(std::string_view c, std::string_view input) {
  return "Invalid character '" + std::string(c) + "' in duration '" + std::string(input) +
         "'. Valid units are: ms, s, m, h";
}

std::string missing_unit(std::string_view input) {
  return "Duration '" + std::string(input) +
         "' is missing a unit. Valid units are: ms (milliseconds), s (seconds), m (minutes), "
         "h (hours). Examples: 500ms, 30s, 5m, 1h30m";
}

// The written form can differ from the text read, since the writer carries into larger units:
// "90m" is 5400000 ms, which is one hour and 1800000 ms over, so "1h30m".
TEST(Duration, WorkedExamplesReadAndWriteBack) {
  struct Case {
    std::string text;
    uint64_t ms;
    std::string written;
  } cases[] = {
      {"500ms", 500, "500ms"},     {"30s", 30000, "30s"},
      {"90m", 5400000, "1h30m"},   {"1h 30m", 5400000, "1h30m"},
      {" 1h30m ", 5400000, "1h30m"}, {"3600s", 3600000, "1h"},
      {"1500ms", 1500, "1s500ms"}, {"1h1s", 3601000, "1h1s"},
      {"2m5s250ms", 125250, "2m5s250ms"}, {"0s5ms", 5, "5ms"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_duration(c.text);
    // A failed ASSERT leaves the test, so the dereference below runs only when there is a value;
    // error() is evaluated only on failure.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.ms) << c.text;
    // Formats the expected number and not the parsed one, so the writer is checked independently
    // of the reader.
    EXPECT_EQ(format_duration(c.ms), c.written) << c.text;
  }
}

// Digits stay pending across white space until a unit arrives, so "1 0s" is ten seconds. The 400
// leading zeros keep the run's value at 0 and cannot saturate it.
TEST(Duration, TermsRepeatInAnyOrderAndWhiteSpaceIsSkipped) {
  struct Case {
    std::string text;
    uint64_t ms;
  } cases[] = {
      {"1h1h", 7200000},
      {"30m1h", 5400000},
      {"5 ms", 5},
      {"1 0s", 10000},
      {"1\xC2\xA0" "0s", 10000},          // NBSP inside a digit run
      {"\xE3\x80\x80" "2s\xE3\x80\x80", 2000},  // ideographic spaces at the ends
      {"1h 2m 3s 4ms", 3723004},
      {"007s", 7000},
      {"0h1ms", 1},
      {std::string(400, '0') + "1s", 1000},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_duration(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.ms) << c.text;
  }
}

// A unit uses up the pending digits: in "5sms" the "s" takes the 5 and "ms" finds none, a format
// error. In "10m s" the space keeps "m" and "s" apart, so "s" is the unit without digits. The
// missing unit is tested before zero, so "0" reports the unit, while empty input passes both digit
// checks and reports zero.
TEST(Duration, ErrorsQuoteTheTrimmedInput) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"500", missing_unit("500")},
      {"  1h 30  ", missing_unit("1h 30")},
      {"0", missing_unit("0")},
      {"1.5h", invalid_character(".", "1.5h")},
      {"1H", invalid_character("H", "1H")},
      {" -5s ", invalid_character("-", "-5s")},
      {"+5s", invalid_character("+", "+5s")},
      {"1e3ms", invalid_character("e", "1e3ms")},
      {"5MS", invalid_character("M", "5MS")},
      {"\xD9\xA1s", invalid_character("\xD9\xA1", "\xD9\xA1s")},  // Arabic-Indic digit one
      {"5\xFFs", invalid_character("\xEF\xBF\xBD", "5\xEF\xBF\xBDs")},
      {"h", "Invalid duration format: h"},
      {"10m s", "Invalid duration format: 10m s"},
      {"5sms", "Invalid duration format: 5sms"},
      {" ms ", "Invalid duration format: ms"},
      {"0s", "Duration cannot be zero"},
      {"0ms", "Duration cannot be zero"},
      {"0h0m0s", "Duration cannot be zero"},
      {"", "Duration cannot be zero"},
      {" \t\xC2\xA0", "Duration cannot be zero"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_duration(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text << " gave " << *parsed;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// One hour separates the last exact case from saturation: 5124095576030h is 18446744073708000000
// ms, and another 3600000 passes 18446744073709551615.
TEST(Duration, TotalsPastTheRangeSaturate) {
  struct Case {
    std::string text;
    uint64_t ms;
  } cases[] = {
      {std::string(30, '9') + "s", kMax},
      {std::string(400, '9') + "ms", kMax},  // past the double range too
      {"18446744073709551615ms", kMax},
      {"18446744073709551616ms", kMax},      // one past the range
      {"5124095576031h", kMax},              // a little over 2^64 ms
      {"18446744073709549569ms", 18446744073709549569u},  // exact, not the nearest double
      {"5124095576030h", 18446744073708000000u},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_duration(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.ms) << c.text;
  }
}

// The maximum is written as "5124095576030h25m51s615ms", whose terms add up to it exactly without
// overflowing.
TEST(Duration, EveryLargeValueReadsBackExactly) {
  // Totals are exact integers, so what the writer wrote always reads back
  // unchanged, also past 2^53 (a saved file never drifts between saves).
  for (uint64_t ms : {kMax, kMax - 1, kMax - 384, uint64_t{1} << 63, (uint64_t{1} << 53) + 1}) {
    auto parsed = parse_duration(format_duration(ms));
    ASSERT_TRUE(parsed.has_value()) << ms;
    EXPECT_EQ(*parsed, ms);
  }
}

// Hours are the largest unit, so 360000000 ms stays "100h".
TEST(Duration, FormatLeavesOutZeroPartsAndKeepsHours) {
  EXPECT_EQ(format_duration(0), "0ms");
  EXPECT_EQ(format_duration(250), "250ms");
  EXPECT_EQ(format_duration(999), "999ms");
  EXPECT_EQ(format_duration(1000), "1s");
  EXPECT_EQ(format_duration(60000), "1m");
  EXPECT_EQ(format_duration(3600001), "1h1ms");
  EXPECT_EQ(format_duration(360000000), "100h");
  EXPECT_EQ(format_duration(kMax), "5124095576030h25m51s615ms");
}

TEST(Duration, FormatReadsBackUpToTwoToThe53) {
  constexpr uint64_t kLimit = uint64_t{1} << 53;
  std::vector<uint64_t> values;
  // Starts at 1 because 0 is written as "0ms", which the reader refuses.
  for (uint64_t v = 1; v <= 100000; ++v) values.push_back(v);
  for (uint64_t unit : {uint64_t{1000}, uint64_t{60000}, uint64_t{3600000}}) {
    // The neighbours of each multiple exercise the carry between units: 59999 gives "59s999ms",
    // 60000 gives "1m".
    for (uint64_t k = 1; k < 200; ++k) {
      values.push_back(k * unit - 1);
      values.push_back(k * unit);
      values.push_back(k * unit + 1);
    }
  }
  for (uint64_t d = 0; d < 1000; ++d) values.push_back(kLimit - d);
  // The fixed seed makes a failing value come up again on the next run.
  std::mt19937_64 rng(20240601);
  for (int i = 0; i < 200000; ++i) {
    // Spread over every magnitude, not only the top few.
    const int bits = 1 + static_cast<int>(rng() % 53);
    // With bits from 1 to 53 this yields 1 to 2^bits, so neither 0 nor a value above kLimit; 3
    // bits give 1 to 8.
    values.push_back(1 + rng() % (uint64_t{1} << bits));
  }
  for (uint64_t v : values) {
    const std::string text = format_duration(v);
    const auto parsed = parse_duration(text);
    ASSERT_TRUE(parsed.has_value()) << v << " -> " << text << ": " << parsed.error();
    ASSERT_EQ(*parsed, v) << text;
  }
}

}  // namespace
}  // namespace zr::procedure::schema
