/*
 * Converts between nanosecond clock times, RFC 3339 text and millisecond counts. Splitting and
 * rounding use floor rather than truncation, which keeps every fraction non-negative for times
 * before 1970 as well.
 */
#include "core/time.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace zr {

using std::chrono::floor;

UtcTime now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string to_rfc3339(UtcTime t, UtcSuffix suffix) {
  auto day = floor<std::chrono::days>(t);
  auto second = floor<std::chrono::seconds>(t);
  // Half a second before 1970 floors to second -1 and leaves 500'000'000 here.
  int64_t nanos = (t - second).count();  // 0 .. 999'999'999
  std::chrono::year_month_day ymd{day};
  std::chrono::hh_mm_ss hms{second - day};

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  // The coarsest unit is tried first: 250'000'000 gives ".250", while 1'000 fails the millisecond
  // test and gives ".000001".
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
    else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
    else out += fmt::format(".{:09}", nanos);
  }
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
  return out;
}

int64_t unix_millis(UtcTime t) {
  return floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

UtcTime from_unix_millis(int64_t ms) {
  // Nanoseconds hold about 292 years either side of 1970; clamp beyond.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1'000'000;
  // kLimit is 9'223'372'036'854, so the conversion below, which multiplies by 1'000'000, cannot
  // overflow.
  ms = std::clamp(ms, -kLimit, kLimit);
  return UtcTime(std::chrono::milliseconds(ms));
}

}  // namespace zr
