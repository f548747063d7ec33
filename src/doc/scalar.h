// File: doc/scalar.h
//
// The one resolver of YAML plain scalars (the YAML 1.2 core schema as the
// procedure files use it). The reader calls it to give every plain scalar its
// kind; the writer calls it to decide whether a text may be written plain.
//
//   null:  "" ~ null Null NULL
//   bool:  true True TRUE false False FALSE
//   int:   [-+]?[0-9]+ (no leading zero unless the number is 0), 0x.., 0o..,
//          0b.. (no sign, lower-case prefix); non-negative -> UInt (also -0),
//          negative -> Int; out of 64-bit range -> Float (correctly rounded)
//   float: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)? with a point
//          or an exponent, [-+]?.inf/.Inf/.INF, .nan/.NaN/.NAN; a magnitude
//          past the double range reads as infinity or zero
//   anything else, digits with a leading zero ("007") included: String
#pragma once

#include <string_view>

#include "doc/node.h"

namespace zr::doc {

struct Resolved {
  Kind kind = Kind::String;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
};

// resolve_plain()
//
// The kind and value that a plain scalar with this text reads as.
Resolved resolve_plain(std::string_view text);

// can_write_plain()
//
// True when `text` written as a plain scalar (as a mapping value or sequence
// item in block style) reads back as exactly this String: it resolves to
// String, is not empty, has no leading/trailing white space, no line break,
// no control character, and no character or sequence that YAML gives a
// meaning in plain scalars (": ", " #", a leading indicator, ...).
// Conservative: it also refuses what a YAML 1.1 reader would take for
// another kind (yes, on, n, 1_000, 1:30, 0x1_F, 2024-01-31, <<), so every
// reader of the written file agrees on the text.
bool can_write_plain(std::string_view text);

}  // namespace zr::doc
