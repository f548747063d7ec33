/*
 * Pins the text that format_f64 and append_f64 produce in both flavours, first against fixed
 * cases, then against Python's repr() on a large generated set. The large test needs python3: it
 * reads the script's whole output, turns each line into a double and formats it both ways. The
 * texts are then compared as digits and exponent, as bits after reading back, and as layout.
 * parse_decimal() ignores layout, which is why layout has its own checks at the end of that loop.
 */
#include "doc/float_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <sys/wait.h>

namespace zr::doc {
namespace {

TEST(FloatFormat, Layout) {
  struct Case {
    double v;
    const char* yaml;
    const char* json;
  };
  // Several rows sit on the edges of the plain window: 1e15 has exponent 15 and is padded with
  // zeros, while 1e16 switches to exponent form. At the low end 0.00001 has exponent -5 and stays
  // plain, but 9.999999999999999e-06 has exponent -6 and does not.
  const Case cases[] = {
      {5.0, "5.0", "5.0"},
      {0.0, "0.0", "0.0"},
      {-0.0, "-0.0", "-0.0"},
      {-3.0, "-3.0", "-3.0"},
      {0.00001, "0.00001", "0.00001"},
      {0.000012345, "0.000012345", "0.000012345"},
      {0.25, "0.25", "0.25"},
      {123.456, "123.456", "123.456"},
      {0.1, "0.1", "0.1"},
      {1e15, "1000000000000000.0", "1000000000000000.0"},
      {1234567890123456.8, "1234567890123456.8", "1234567890123456.8"},
      {-999999999999999.9, "-999999999999999.9", "-999999999999999.9"},
      {1e16, "1e16", "1e+16"},
      {1.5e16, "1.5e16", "1.5e+16"},
      {-1.5e-7, "-1.5e-7", "-1.5e-7"},
      {1.5e-7, "1.5e-7", "1.5e-7"},
      {1e-6, "1e-6", "1e-6"},
      {9.999999999999999e-06, "9.999999999999999e-6", "9.999999999999999e-6"},
      {DBL_MAX, "1.7976931348623157e308", "1.7976931348623157e+308"},
      {DBL_MIN, "2.2250738585072014e-308", "2.2250738585072014e-308"},
      {-DBL_MIN, "-2.2250738585072014e-308", "-2.2250738585072014e-308"},
      {5e-324, "5e-324", "5e-324"},
      {9007199254740992.0, "9007199254740992.0", "9007199254740992.0"},  // 2^53
      {1e100, "1e100", "1e+100"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_f64(c.v, FloatFlavor::Yaml), c.yaml) << c.json;
    EXPECT_EQ(format_f64(c.v, FloatFlavor::Json), c.json) << c.json;
  }
}

TEST(FloatFormat, NonFinite) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(format_f64(inf, FloatFlavor::Yaml), ".inf");
  EXPECT_EQ(format_f64(-inf, FloatFlavor::Yaml), "-.inf");
  EXPECT_EQ(format_f64(nan, FloatFlavor::Yaml), ".nan");
  // The formatter tests for NaN before it looks at the sign bit, so a negated NaN gets no minus.
  EXPECT_EQ(format_f64(-nan, FloatFlavor::Yaml), ".nan");
  EXPECT_EQ(format_f64(inf, FloatFlavor::Json), "null");
  EXPECT_EQ(format_f64(-inf, FloatFlavor::Json), "null");
  EXPECT_EQ(format_f64(nan, FloatFlavor::Json), "null");
}

TEST(FloatFormat, AppendsWithoutTouchingWhatIsThere) {
  std::string out = "[";
  append_f64(out, 2.5, FloatFlavor::Json);
  out += ',';
  append_f64(out, 1e20, FloatFlavor::Json);
  EXPECT_EQ(out, "[2.5,1e+20");
}

// A decimal text reduced to its significant digits (no leading or trailing
// zeros; "0" for zero) and the decimal exponent of the first of them.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
  // Compares sign, digits and exponent, so 0.0 and -0.0 are different values here.
  bool operator==(const Decimal&) const = default;
};

// Gives one result for different layouts of a number. "0.00125" collects "000125" with point 1 and
// first 3, so the exponent is 1 - 3 - 1 = -3; "1.25e-3" collects "125" with point 1 and first 0,
// so it is 1 - 0 - 1 - 3 = -3. Both have digits "125".
Decimal parse_decimal(std::string_view s) {
  Decimal d;
  size_t i = 0;
  if (i < s.size() && s[i] == '-') {
    d.negative = true;
    ++i;
  }
  std::string all;
  int point = -1;  // digits before the point
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      point = static_cast<int>(all.size());
    } else {
      all += s[i];
    }
  }
  // Without a point all the digits are whole ones, as in "1e+16", where point becomes 1.
  if (point < 0) point = static_cast<int>(all.size());
  int e = 0;
  if (i < s.size()) {
    std::string_view exp = s.substr(i + 1);
    // std::from_chars accepts a minus but not a plus; left in place, the plus would make it fail
    // and leave e at 0.
    if (!exp.empty() && exp[0] == '+') exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), e);
  }
  size_t first = all.find_first_not_of('0');
  // Zero has no significant digit to take an exponent from, so it keeps exponent 0 however it is
  // written. The sign is already stored.
  if (first == std::string::npos) {
    d.digits = "0";
    return d;
  }
  size_t last = all.find_last_not_of('0');
  d.digits = all.substr(first, last - first + 1);
  d.exponent = point - static_cast<int>(first) - 1 + e;
  return d;
}

// The whole string must be consumed, so a stray tail fails too. EXPECT is used because gtest's
// ASSERT macros need a function returning void.
double read_back(const std::string& s) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  EXPECT_TRUE(ec == std::errc() && ptr == s.data() + s.size()) << s;
  return v;
}

// Compares our digits and exponent with Python's repr() over ~20000 doubles
// (random bit patterns, values around the plain window, short decimals and
// edge values), printed live by testdata/float_repr_cases.py.
TEST(FloatFormat, AgreesWithPythonRepr) {
  const std::string cmd = "python3 '" ZR_SOURCE_DIR "/src/doc/testdata/float_repr_cases.py'";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
  const int status = pclose(pipe);
  // popen() starts a shell, so a missing python3 still yields a pipe and shows up only in the exit
  // status.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << " failed";

  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    // A last line without a newline ends at the end of the text; pos then passes the size and the
    // loop stops.
    if (eol == std::string::npos) eol = text.size();
    std::string_view line(text.data() + pos, eol - pos);
    pos = eol + 1;
    const size_t space = line.find(' ');
    ASSERT_NE(space, std::string_view::npos) << line;
    uint64_t bits = 0;
    // The first field is the double's bit pattern in hex, so the input needs no decimal
    // conversion: 3ff8000000000000 is 1.5.
    std::from_chars(line.data(), line.data() + space, bits, 16);
    const double v = std::bit_cast<double>(bits);
    const std::string_view python = line.substr(space + 1);

    const std::string yaml = format_f64(v, FloatFlavor::Yaml);
    const std::string json = format_f64(v, FloatFlavor::Json);
    const Decimal ours = parse_decimal(json);
    ASSERT_EQ(ours, parse_decimal(python)) << "ours " << json << ", python " << python;
    // Comparing bits instead of values also catches a lost sign on zero, since -0.0 == 0.0 is
    // true.
    ASSERT_EQ(std::bit_cast<uint64_t>(read_back(json)), bits) << json;
    ASSERT_EQ(std::bit_cast<uint64_t>(read_back(yaml)), bits) << yaml;

    // Layout: plain inside the window (always with a point), exponent form
    // outside it; the flavours differ only in the "+" of a positive exponent.
    const bool plain = ours.digits == "0" || (ours.exponent >= -5 && ours.exponent <= 15);
    ASSERT_EQ(json.find('e') == std::string::npos, plain) << json;
    if (plain) {
      ASSERT_NE(json.find('.'), std::string::npos) << json;
    }
    std::string expected_yaml = json;
    // "1e+20" becomes "1e20"; a negative exponent has no "e+", so both flavours must then match
    // exactly.
    if (size_t plus = expected_yaml.find("e+"); plus != std::string::npos) expected_yaml.erase(plus + 1, 1);
    ASSERT_EQ(yaml, expected_yaml);
    ++count;
  }
  // Empty or short output would pass the loop with little or nothing compared; this minimum makes
  // it fail.
  EXPECT_GT(count, 20000u);
}

}  // namespace
}  // namespace zr::doc
