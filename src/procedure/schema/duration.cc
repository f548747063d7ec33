#include "procedure/schema/duration.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/unicode.h"

namespace zr::procedure::schema {
namespace {

constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kMsPerMinute = 60 * kMsPerSecond;
constexpr uint64_t kMsPerHour = 60 * kMsPerMinute;

// The value of a run of ASCII digits. A run too long for a double reads as
// infinity, which the caller saturates like any other oversized total.
Result<double> digit_run_value(const std::string& digits) {
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::unexpected(fmt::format("Invalid number in duration: {}", digits));
  }
  return value;
}

Result<uint64_t> parse_trimmed(std::string_view input) {
  const auto format_error = [&] {
    return std::unexpected(fmt::format("Invalid duration format: {}", input));
  };

  std::string digits;  // the pending digit run; white space does not end it
  double total = 0;
  size_t pos = 0;
  while (pos < input.size()) {
    const size_t at = pos;
    const char32_t c = unicode::decode_next(input, pos);
    if (c >= '0' && c <= '9') {
      digits.push_back(static_cast<char>(c));
      continue;
    }
    if (unicode::is_white_space(c)) continue;

    double unit;
    if (c == 'm' && pos < input.size() && input[pos] == 's') {
      unit = 1;
      ++pos;  // "ms" only when the "s" follows the "m" directly
    } else if (c == 'h') {
      unit = kMsPerHour;
    } else if (c == 'm') {
      unit = kMsPerMinute;
    } else if (c == 's') {
      unit = kMsPerSecond;
    } else {
      return std::unexpected(
          fmt::format("Invalid character '{}' in duration '{}'. Valid units are: ms, s, m, h",
                      input.substr(at, pos - at), input));
    }
    if (digits.empty()) return format_error();
    total += TRY(digit_run_value(digits)) * unit;
    digits.clear();
  }

  if (!digits.empty()) {
    return std::unexpected(fmt::format(
        "Duration '{}' is missing a unit. Valid units are: ms (milliseconds), s (seconds), "
        "m (minutes), h (hours). Examples: 500ms, 30s, 5m, 1h30m",
        input));
  }
  if (total == 0) return std::unexpected(std::string("Duration cannot be zero"));

  const double rounded = std::round(total);  // halves away from zero
  // 2^64 is the first double past the range (UINT64_MAX itself rounds to it).
  if (!(rounded < 0x1p64)) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(rounded);
}

}  // namespace

Result<uint64_t> parse_duration(std::string_view text) {
  if (!unicode::is_valid_utf8(text)) {
    // Quote ill-formed bytes as U+FFFD rather than echoing them.
    const std::string valid = unicode::to_lossy_utf8(text);
    return parse_trimmed(unicode::trim(valid));
  }
  return parse_trimmed(unicode::trim(text));
}

std::string format_duration(uint64_t ms) {
  if (ms < kMsPerSecond) return fmt::format("{}ms", ms);
  const uint64_t hours = ms / kMsPerHour;
  const uint64_t minutes = ms % kMsPerHour / kMsPerMinute;
  const uint64_t seconds = ms % kMsPerMinute / kMsPerSecond;
  const uint64_t millis = ms % kMsPerSecond;
  std::string out;
  if (hours > 0) out += fmt::format("{}h", hours);
  if (minutes > 0) out += fmt::format("{}m", minutes);
  if (seconds > 0) out += fmt::format("{}s", seconds);
  if (millis > 0) out += fmt::format("{}ms", millis);
  return out;
}

}  // namespace zr::procedure::schema
