#include "core/unicode.h"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdint>

namespace zr::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One step of the decoder: the scalar value and the bytes it took, or, for an
// ill-formed sequence, U+FFFD and the length of its maximal subpart (the
// longest prefix of a well-formed sequence, at least one byte). Byte ranges
// follow the table of well-formed UTF-8 byte sequences: no overlong forms, no
// surrogates, nothing above U+10FFFF.
struct Step {
  char32_t c;
  size_t len;
  bool ok;
};

Step decode_at(std::string_view s, size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1, true};

  size_t need;          // total length of the sequence
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong below U+0800
    if (b0 == 0xED) hi = 0x9F;  // surrogates U+D800..U+DFFF
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong below U+10000
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {kReplacement, 1, false};  // continuation byte, C0, C1, F5..FF
  }

  for (size_t i = 1; i < need; ++i) {
    if (pos + i >= s.size()) return {kReplacement, i, false};
    const auto b = static_cast<unsigned char>(s[pos + i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacement, i, false};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, need, true};
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// The ICU case mapper of the root locale, one per thread (a UCaseMap may not
// be shared between threads without care, and opening one per call is slow).
// Null when ICU could not open it.
const UCaseMap* root_case_map() {
  struct Holder {
    UCaseMap* map = nullptr;
    Holder() {
      UErrorCode err = U_ZERO_ERROR;
      map = ucasemap_open("", 0, &err);
      if (U_FAILURE(err)) map = nullptr;
    }
    ~Holder() {
      if (map != nullptr) ucasemap_close(map);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
  };
  thread_local Holder holder;
  return holder.map;
}

using IcuMapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t,
                             UErrorCode*);

char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + 32) : ch; }
char ascii_upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; }

// ICU takes 32-bit lengths; longer texts go through in pieces of this many
// bytes, split at a scalar-value boundary. (Context-sensitive mappings such as
// the final sigma could differ right at such a split; no real text is that
// long.)
constexpr size_t kIcuChunk = size_t{1} << 28;

std::string map_case(std::string_view text, IcuMapFn icu_fn, char (*ascii_fn)(char)) {
  std::string out(text);
  if (is_ascii(text)) {
    for (char& ch : out) ch = ascii_fn(ch);
    return out;
  }
  const UCaseMap* map = root_case_map();
  if (map == nullptr) {
    // Without ICU only ASCII letters change; better than failing a pure call.
    for (char& ch : out) ch = ascii_fn(ch);
    return out;
  }

  out.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = std::min(text.size(), pos + kIcuChunk);
    while (end < text.size() && end > pos &&
           (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      --end;  // back to the start of a scalar value
    }
    if (end == pos) end = std::min(text.size(), pos + kIcuChunk);
    const std::string_view piece = text.substr(pos, end - pos);
    const auto src_len = static_cast<int32_t>(piece.size());

    const size_t base = out.size();
    int32_t capacity = src_len + src_len / 2 + 16;
    for (int attempt = 0; attempt < 2; ++attempt) {
      out.resize(base + static_cast<size_t>(capacity));
      UErrorCode err = U_ZERO_ERROR;
      const int32_t len = icu_fn(map, out.data() + base, capacity, piece.data(), src_len, &err);
      if (err == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && len > capacity) {
        capacity = len;
        continue;
      }
      if (U_FAILURE(err)) {
        out.resize(base);
        for (char ch : piece) out.push_back(ascii_fn(ch));
      } else {
        out.resize(base + static_cast<size_t>(len));
      }
      break;
    }
    pos = end;
  }
  return out;
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const Step step = decode_at(text, begin);
    if (!step.ok || !is_white_space(step.c)) break;
    begin += step.len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Find where the last scalar value starts (at most three continuation
    // bytes back), then check that it decodes to exactly the bytes up to end.
    size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    const Step step = decode_at(text, start);
    if (!step.ok || start + step.len != end || !is_white_space(step.c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

size_t char_count(std::string_view text) {
  // In valid UTF-8 every scalar value has exactly one byte that is not a
  // continuation byte (10xxxxxx).
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  }));
}

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Step step = decode_at(bytes, pos);
    if (!step.ok) return false;
    pos += step.len;
  }
  return true;
}

std::string to_lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t pos = 0;
  while (pos < bytes.size()) {
    const Step step = decode_at(bytes, pos);
    if (step.ok) {
      out.append(bytes.substr(pos, step.len));
    } else {
      append_utf8(out, kReplacement);
    }
    pos += step.len;
  }
  return out;
}

std::string to_lower(std::string_view text) {
  return map_case(text, ucasemap_utf8ToLower, ascii_lower);
}

std::string to_upper(std::string_view text) {
  return map_case(text, ucasemap_utf8ToUpper, ascii_upper);
}

char32_t decode_next(std::string_view text, size_t& pos) {
  const Step step = decode_at(text, pos);
  pos += step.len;
  return step.c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace zr::unicode
