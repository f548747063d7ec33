// File: doc/yaml_chars.cc
#include "doc/yaml_chars.h"

namespace zr::doc {

int32_t next_utf8(std::string_view text, size_t& pos) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  // Bytes 0x80 to 0xC1 get length 0: they are continuation bytes or could only begin an overlong
  // form.
  size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (len == 0 || c > 0xF4 || pos + len > text.size()) {
    ++pos;
    return -1;
  }
  // Keeps the lead byte's payload bits: C3 A9 starts as 3, then 3 << 6 | 0x29 gives 0xE9.
  int32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = byte(pos + k);
    if ((cc & 0xC0) != 0x80) {
      ++pos;
      return -1;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  static constexpr int32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below the three-byte minimum
  // 0x800.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return -1;
  }
  pos += len;
  return cp;
}

bool is_escaped_char(int32_t cp) {
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF;
}

}  // namespace zr::doc
