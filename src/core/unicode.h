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
// `text` without White_Space at both ends. REQUIRES: valid UTF-8 (an
// ill-formed sequence is never white space, so trimming stops there).
std::string_view trim(std::string_view text);

// char_count()
//
// The number of Unicode scalar values. REQUIRES: valid UTF-8.
size_t char_count(std::string_view text);

// is_valid_utf8()
//
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// to_lossy_utf8()
//
// `bytes` with every ill-formed sequence replaced by U+FFFD, one per maximal
// subpart ("\xE2\x82" gives one U+FFFD, "\xC0\x80" two).
std::string to_lossy_utf8(std::string_view bytes);

// to_lower() / to_upper()
//
// Full Unicode case mapping (one character may become several: U+0130 ->
// "i" U+0307, "ß" -> "SS"). ASCII-only text never reaches ICU. Each thread
// keeps its own ICU case mapper. REQUIRES: valid UTF-8.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// decode_next()
//
// Decodes the scalar value at `pos` and advances `pos`. REQUIRES: valid UTF-8
// and pos < text.size(). On an ill-formed sequence it returns U+FFFD and
// skips that sequence's maximal subpart (never reads past the end).
char32_t decode_next(std::string_view text, size_t& pos);

// append_utf8()
//
// Appends `c` encoded as UTF-8; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace zr::unicode
