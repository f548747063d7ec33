#include "procedure/schema/duration.h"

#include <fmt/format.h>

#include <limits>

#include "core/unicode.h"

namespace zr::procedure::schema {
namespace {

constexpr uint64_t kMsPerSecond = 1000;
constexpr uint64_t kMsPerMinute = 60 * kMsPerSecond;
constexpr uint64_t kMsPerHour = 60 * kMsPerMinute;

// Durations are summed in exact integers that saturate at the 64-bit
// maximum: a sum in doubles would agree up to 2^53 ms but could read a
// written maximum back as a smaller value, so a saved file would change on
// every save.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out;
  return __builtin_mul_overflow(a, b, &out) ? kMax : out;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t out;
  return __builtin_add_overflow(a, b, &out) ? kMax : out;
}

// The value of a run of ASCII digits; a run past the range saturates.
uint64_t digit_run_value(const std::string& digits) {
  uint64_t value = 0;
  for (char d : digits) value = saturating_add(saturating_mul(value, 10), static_cast<uint64_t>(d - '0'));
  return value;
}

Result<uint64_t> parse_trimmed(std::string_view input) {
  const auto format_error = [&] {
    return std::unexpected(fmt::format("Invalid duration format: {}", input));
  };

  std::string digits;  // the pending digit run; white space does not end it
  uint64_t total = 0;
  bool any_nonzero = false;
  size_t pos = 0;
  while (pos < input.size()) {
    const size_t at = pos;
    const char32_t c = unicode::decode_next(input, pos);
    if (c >= '0' && c <= '9') {
      digits.push_back(static_cast<char>(c));
      continue;
    }
    if (unicode::is_white_space(c)) continue;

    uint64_t unit;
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
    const uint64_t value = digit_run_value(digits);
    any_nonzero = any_nonzero || value != 0;
    total = saturating_add(total, saturating_mul(value, unit));
    digits.clear();
  }

  if (!digits.empty()) {
    return std::unexpected(fmt::format(
        "Duration '{}' is missing a unit. Valid units are: ms (milliseconds), s (seconds), "
        "m (minutes), h (hours). Examples: 500ms, 30s, 5m, 1h30m",
        input));
  }
  if (!any_nonzero) return std::unexpected(std::string("Duration cannot be zero"));
  return total;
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
