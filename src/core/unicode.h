// File: core/unicode.h
//
// Unicode helpers on UTF-8 text: the White_Space set, trimming, counting
// scalar values, validity, lossy conversion, and full case mapping (ICU, root
// locale). All are pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zr::unicode {

// White space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// trim()
//
// `text` without White_Space at both ends. REQUIRES: valid UTF-8.
std::string_view trim(std::string_view text);

// char_count()
//
// The number of Unicode scalar values. REQUIRES: valid UTF-8.
size_t char_count(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// to_lossy_utf8()
//
// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string to_lossy_utf8(std::string_view bytes);

// to_lower() / to_upper()
//
// Full Unicode case mapping (one character may become several: U+0130 ->
// "i" U+0307, "ß" -> "SS"). REQUIRES: valid UTF-8.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// decode_next()
//
// Decodes the scalar value at `pos` and advances `pos`. REQUIRES: valid UTF-8
// and pos < text.size().
char32_t decode_next(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t c);

}  // namespace zr::unicode
