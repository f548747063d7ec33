// File: doc/float_format.cc
//
// The shortest round-trip digits come from std::to_chars in scientific form
// ("d[.ddd]e±XX"); this file only lays them out. Everything happens in stack
// buffers and ends in one append, because reports write floats by the million.
#include "doc/float_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace zr::doc {
namespace {

// The plain-decimal window: the decimal exponent of the first significant
// digit, inclusive.
constexpr int kMinPlainExponent = -5;
constexpr int kMaxPlainExponent = 15;

void append_non_finite(std::string& out, double v, FloatFlavor flavor) {
  if (flavor == FloatFlavor::Json) {
    out.append("null");
  } else if (std::isnan(v)) {
    out.append(".nan");
  } else {
    out.append(std::signbit(v) ? "-.inf" : ".inf");
  }
}

}  // namespace

void append_f64(std::string& out, double v, FloatFlavor flavor) {
  if (!std::isfinite(v)) [[unlikely]] {
    append_non_finite(out, v, flavor);
    return;
  }

  // "-2.2250738585072014e-308" is the longest form: 24 characters.
  char sci[32];
  const char* const sci_end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;

  // Split into sign, significant digits (no point) and exponent.
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[20];
  int n = 0;
  digits[n++] = *p++;
  if (*p == '.') {
    for (++p; *p != 'e'; ++p) digits[n++] = *p;
  }
  ++p;  // 'e'
  const bool exponent_negative = *p == '-';
  ++p;  // sign of the exponent, always present
  int exponent = 0;
  for (; p < sci_end; ++p) exponent = exponent * 10 + (*p - '0');
  if (exponent_negative) exponent = -exponent;

  // Longest plain form: sign, "0.0000", 17 digits.
  char buf[40];
  char* o = buf;
  if (negative) *o++ = '-';
  if (exponent >= kMinPlainExponent && exponent <= kMaxPlainExponent) {
    if (exponent >= 0) {
      const int whole = exponent + 1;  // digits before the point
      if (n <= whole) {
        std::memcpy(o, digits, n);
        o += n;
        std::memset(o, '0', whole - n);
        o += whole - n;
        *o++ = '.';
        *o++ = '0';
      } else {
        std::memcpy(o, digits, whole);
        o += whole;
        *o++ = '.';
        std::memcpy(o, digits + whole, n - whole);
        o += n - whole;
      }
    } else {
      *o++ = '0';
      *o++ = '.';
      std::memset(o, '0', -exponent - 1);
      o += -exponent - 1;
      std::memcpy(o, digits, n);
      o += n;
    }
  } else {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, n - 1);
      o += n - 1;
    }
    *o++ = 'e';
    if (exponent < 0) {
      *o++ = '-';
    } else if (flavor == FloatFlavor::Json) {
      *o++ = '+';
    }
    o = std::to_chars(o, buf + sizeof buf, exponent < 0 ? -exponent : exponent).ptr;
  }
  out.append(buf, o - buf);
}

std::string format_f64(double v, FloatFlavor flavor) {
  std::string out;
  append_f64(out, v, flavor);
  return out;
}

}  // namespace zr::doc
