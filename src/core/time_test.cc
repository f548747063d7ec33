/*
 * Tests the time conversions against fixed instants and, in one case, the real clock. Expected
 * values are built with at(), independently of from_unix_millis(). The instants before 1970 matter
 * most, since rounding down and truncating differ only there.
 */
#include "core/time.h"

#include <gtest/gtest.h>

#include <string>

namespace zr {
namespace {

using namespace std::chrono;

// Nanoseconds count forward from the given second, so at(-1, 500'000'000) is half a second before
// 1970.
UtcTime at(int64_t seconds, int64_t nanos = 0) {
  return UtcTime(std::chrono::seconds(seconds)) + std::chrono::nanoseconds(nanos);
}

TEST(Time, Rfc3339FractionDigitsAndSuffix) {
  struct Case {
    UtcTime t;
    const char* z;
  };
  const Case cases[] = {
      {at(0), "1970-01-01T00:00:00Z"},
      {at(1714566605), "2024-05-01T12:30:05Z"},
      {at(1714566605, 250'000'000), "2024-05-01T12:30:05.250Z"},
      {at(1714566605, 1'000'000), "2024-05-01T12:30:05.001Z"},
      {at(1714566605, 123'456'000), "2024-05-01T12:30:05.123456Z"},
      {at(1714566605, 1'000), "2024-05-01T12:30:05.000001Z"},
      {at(1714566605, 123'456'789), "2024-05-01T12:30:05.123456789Z"},
      {at(1714566605, 1), "2024-05-01T12:30:05.000000001Z"},
      {at(951782400), "2000-02-29T00:00:00Z"},       // leap day
      {at(7258118399), "2199-12-31T23:59:59Z"},
      {at(-1, 500'000'000), "1969-12-31T23:59:59.500Z"},  // before 1970
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.z);
    EXPECT_EQ(to_rfc3339(c.t), c.z);
    std::string offset = c.z;
    // Swaps the final "Z" for the offset, so one table covers both suffixes.
    offset.replace(offset.size() - 1, 1, "+00:00");
    EXPECT_EQ(to_rfc3339(c.t, UtcSuffix::Offset), offset);
  }
}

TEST(Time, UnixMillisRoundsDown) {
  EXPECT_EQ(unix_millis(at(1714566605, 250'999'999)), 1714566605250);
  EXPECT_EQ(unix_millis(at(0)), 0);
  // This is -500'000 ns; truncation would give 0 instead of -1.
  EXPECT_EQ(unix_millis(at(-1, 999'500'000)), -1);  // 0.5 ms before 1970
  EXPECT_EQ(from_unix_millis(1714566605250), at(1714566605, 250'000'000));
  EXPECT_EQ(unix_millis(from_unix_millis(-42)), -42);
  // Far beyond the span of the clock: clamped, not wrapped.
  EXPECT_GT(from_unix_millis(INT64_MAX), from_unix_millis(0));
  EXPECT_LT(from_unix_millis(INT64_MIN), from_unix_millis(0));
}

TEST(Time, NowIsCurrent) {
  int64_t before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  int64_t now = unix_millis(now_utc());
  // Both sides drop the sub-millisecond part, so two readings in the same millisecond compare
  // equal and still pass.
  EXPECT_GE(now, before);
  EXPECT_LT(now - before, 60'000);
}

}  // namespace
}  // namespace zr
