// File: doc/scalar.cc
//
// The plain-scalar resolver and the writer's "may this text go plain" test.
// Numbers are recognised by an explicit grammar first; only text that passed
// it reaches std::from_chars, so no locale and no partial parse ever decides
// a kind.
#include "doc/scalar.h"
#include "doc/yaml_chars.h"

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <system_error>

namespace zr::doc {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text == w) return true;
  }
  return false;
}

Resolved make_float(double v) {
  Resolved r;
  r.kind = Kind::Float;
  r.f = v;
  return r;
}

// A double from hexadecimal digits (no prefix), correctly rounded.
double hex_to_double(std::string_view hex) {
  double v = 0;
  std::from_chars(hex.data(), hex.data() + hex.size(), v, std::chars_format::hex);
  // Too large even for a double: from_chars leaves v untouched.
  if (hex.find_first_not_of('0') != std::string_view::npos && v == 0) {
    return std::numeric_limits<double>::infinity();
  }
  return v;
}

// Digits of base 2 or 8 (1 or 3 bits each) as hexadecimal digits.
std::string bits_to_hex(std::string_view digits, int bits_per_digit) {
  std::string bits;
  bits.reserve(digits.size() * 3);
  for (char c : digits) {
    int d = c - '0';
    for (int b = bits_per_digit - 1; b >= 0; --b) bits.push_back(((d >> b) & 1) ? '1' : '0');
  }
  while (bits.size() % 4 != 0) bits.insert(bits.begin(), '0');
  std::string hex;
  hex.reserve(bits.size() / 4);
  for (size_t i = 0; i < bits.size(); i += 4) {
    int d = (bits[i] - '0') * 8 + (bits[i + 1] - '0') * 4 + (bits[i + 2] - '0') * 2 + (bits[i + 3] - '0');
    hex.push_back("0123456789abcdef"[d]);
  }
  return hex;
}

// 0x.., 0o.., 0b..: unsigned only; past 64 bits the value becomes a Float.
bool resolve_prefixed(std::string_view text, Resolved& out) {
  if (text.size() < 3 || text[0] != '0') return false;
  char p = text[1];
  std::string_view digits = text.substr(2);
  int base = 0;
  if (p == 'x' && all_of(digits, is_hex_digit)) base = 16;
  if (p == 'o' && all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) base = 8;
  if (p == 'b' && all_of(digits, [](char c) { return c == '0' || c == '1'; })) base = 2;
  if (base == 0) return false;
  uint64_t u = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (ec == std::errc() && ptr == digits.data() + digits.size()) {
    out = Resolved{};
    out.kind = Kind::UInt;
    out.u = u;
    return true;
  }
  std::string hex = base == 16 ? std::string(digits) : bits_to_hex(digits, base == 8 ? 3 : 1);
  out = make_float(hex_to_double(hex));
  return true;
}

// [-+]?[0-9]+ without a leading zero (unless the number is 0). Past the
// 64-bit range the text reads as a Float. Returns false when the text has
// another shape, and sets `string` for digits with a leading zero.
bool resolve_decimal_int(std::string_view text, Resolved& out, bool& leading_zero) {
  leading_zero = false;
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (!all_of(digits, is_digit)) return false;
  if (digits.size() > 1 && digits[0] == '0') {
    leading_zero = true;
    return false;
  }
  uint64_t u = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u);
  bool fits = ec == std::errc() && ptr == digits.data() + digits.size();
  out = Resolved{};
  if (fits && !negative) {
    out.kind = Kind::UInt;
    out.u = u;
    return true;
  }
  if (fits && u == 0) {  // "-0"
    out.kind = Kind::UInt;
    return true;
  }
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (fits && u <= kMinMagnitude) {
    out.kind = Kind::Int;
    out.i = u == kMinMagnitude ? INT64_MIN : -static_cast<int64_t>(u);
    return true;
  }
  double v = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (v == 0) v = std::numeric_limits<double>::infinity();  // beyond any double
  out = make_float(negative ? -v : v);
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? with a point or an
// exponent (pure digits are integers).
bool resolve_decimal_float(std::string_view text, Resolved& out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  size_t mantissa_begin = i;
  size_t int_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++int_digits;
  bool point = false;
  size_t frac_digits = 0;
  if (i < text.size() && text[i] == '.') {
    point = true;
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  size_t mantissa_end = i;
  bool exponent = false;
  int64_t exp_value = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    exponent = true;
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) {
      if (exp_value < 100000000) exp_value = exp_value * 10 + (text[i] - '0');
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return false;
    if (exp_negative) exp_value = -exp_value;
  }
  if (i != text.size() || (!point && !exponent)) return false;

  std::string_view unsigned_text = text.substr(mantissa_begin);
  double v = 0;
  auto [ptr, ec] = std::from_chars(unsigned_text.data(), unsigned_text.data() + unsigned_text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Decimal exponent of the first significant digit decides overflow
    // (infinity) or underflow (zero); the two ranges are far apart.
    int64_t e10 = exp_value;
    std::string_view mant = text.substr(mantissa_begin, mantissa_end - mantissa_begin);
    size_t dot = mant.find('.');
    size_t first = mant.find_first_not_of("0.");
    if (dot == std::string_view::npos) dot = mant.size();
    if (first != std::string_view::npos) {
      e10 += first < dot ? static_cast<int64_t>(dot - first) : -static_cast<int64_t>(first - dot - 1);
    }
    v = e10 > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != unsigned_text.data() + unsigned_text.size()) {
    return false;
  }
  out = make_float(negative ? -v : v);
  return true;
}

// YAML 1.1 forms that an older reader would take for a boolean, a number or
// a date (y, on, 1_000, 1:30, 0x1_F, 2024-01-31): never written plain, so
// every reader agrees on the text. A close superset of those grammars.
bool looks_like_yaml11_value(std::string_view text) {
  if (is_one_of(text, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON",
                       "off", "Off", "OFF", "=", "<<"})) {
    return true;
  }
  // Dates and times start with four digits and a dash.
  if (text.size() >= 6 && all_of(text.substr(0, 4), is_digit) && text[4] == '-' && is_digit(text[5])) {
    return true;
  }
  std::string_view s = text;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'b')) {
    return all_of(s.substr(2), [](char c) { return is_hex_digit(c) || c == '_'; });
  }
  // Digits, underscores and colons with at most one point, then an
  // optional exponent.
  size_t i = 0;
  int points = 0;
  bool digit = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (is_digit(c)) {
      digit = true;
    } else if (c == '.') {
      ++points;
    } else if (c != '_' && c != ':') {
      break;
    }
  }
  if (!digit || points > 1) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  ++i;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  return i < s.size() && all_of(s.substr(i), is_digit);
}

}  // namespace

Resolved resolve_plain(std::string_view text) {
  Resolved r;
  if (is_one_of(text, {"", "~", "null", "Null", "NULL"})) {
    r.kind = Kind::Null;
    return r;
  }
  if (is_one_of(text, {"true", "True", "TRUE"})) {
    r.kind = Kind::Bool;
    r.b = true;
    return r;
  }
  if (is_one_of(text, {"false", "False", "FALSE"})) {
    r.kind = Kind::Bool;
    return r;
  }
  if (is_one_of(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
    return make_float(std::numeric_limits<double>::infinity());
  }
  if (is_one_of(text, {"-.inf", "-.Inf", "-.INF"})) {
    return make_float(-std::numeric_limits<double>::infinity());
  }
  if (is_one_of(text, {".nan", ".NaN", ".NAN"})) {
    return make_float(std::numeric_limits<double>::quiet_NaN());
  }
  if (resolve_prefixed(text, r)) return r;
  bool leading_zero = false;
  if (resolve_decimal_int(text, r, leading_zero)) return r;
  if (leading_zero) return Resolved{};
  if (resolve_decimal_float(text, r)) return r;
  return Resolved{};
}

bool can_write_plain(std::string_view text) {
  if (text.empty() || resolve_plain(text).kind != Kind::String) return false;
  if (looks_like_yaml11_value(text)) return false;
  // Indicators that open another kind of node, a comment, a directive or a
  // reserved character.
  static constexpr std::string_view kLeadingIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kLeadingIndicators.find(text.front()) != std::string_view::npos) return false;
  if (text.starts_with("...")) return false;  // document end marker
  if (text.front() == ' ' || text.back() == ' ' || text.back() == ':') return false;
  if (text.find(": ") != std::string_view::npos || text.find(" #") != std::string_view::npos) {
    return false;
  }
  // Printable characters only: no control or line-break character, no
  // byte-order mark or non-character, valid UTF-8.
  for (size_t i = 0; i < text.size();) {
    int32_t cp = next_utf8(text, i);
    if (cp < 0 || is_escaped_char(cp)) return false;
  }
  return true;
}

}  // namespace zr::doc
