// File: core/time.h
//
// UTC date-times as the run records write them: UtcTime (the system clock,
// nanosecond resolution), RFC 3339 text and whole milliseconds since
// 1970-01-01T00:00:00Z. Pure functions, safe on any thread.
//
// RFC 3339 text has 0, 3, 6 or 9 fraction digits, the fewest that hold the
// sub-second part exactly (none when it is zero), and ends in "Z" or, where
// a record asks for it, in the offset "+00:00".
//
// Example:
//   UtcTime t = now_utc();
//   to_rfc3339(t);                          // "2024-05-01T12:30:05.250Z"
//   to_rfc3339(t, UtcSuffix::Offset);       // "2024-05-01T12:30:05.250+00:00"
//   unix_millis(t);                         // 1714566605250
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zr {

using UtcTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// now_utc()
//
// One reading of the system clock.
UtcTime now_utc();

// UtcSuffix
//
// How RFC 3339 text marks UTC: the letter Z, or the numeric offset +00:00.
enum class UtcSuffix : uint8_t { Z, Offset };

// to_rfc3339()
//
// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]" then the suffix. Times
// before 1970 count their fraction forward from the whole second below, as
// RFC 3339 does. UtcTime spans the years 1677 to 2262.
std::string to_rfc3339(UtcTime t, UtcSuffix suffix = UtcSuffix::Z);

// unix_millis()
//
// Whole milliseconds since 1970-01-01T00:00:00Z, rounded down (towards the
// past, also before 1970).
int64_t unix_millis(UtcTime t);

// from_unix_millis()
//
// The time `ms` milliseconds after 1970-01-01T00:00:00Z; values beyond
// the span of UtcTime (about 292 years either side of 1970) are clamped.
UtcTime from_unix_millis(int64_t ms);

}  // namespace zr
