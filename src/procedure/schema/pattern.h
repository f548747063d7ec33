// File: procedure/schema/pattern.h
//
// The patterns of the `matches` operator. A pattern is RE2 syntax: linear
// time in the text searched, so there is no look-ahead or look-behind and
// no back-reference; \w, \d, \s and \b are ASCII classes; the text and the
// pattern are UTF-8. Every `matches` pattern is compiled with
// pattern_options(), both where a reading is judged and where a procedure
// is checked before a run, so the two never disagree on what compiles.
//
// Example:
//   RE2 re(pattern, pattern_options());
//   if (auto why = pattern_error(pattern)) ... "missing ): ("
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace zr::procedure::schema {

// pattern_options()
//
// RE2's defaults without its error log: a pattern that does not compile is
// reported by its caller, never on standard error.
re2::RE2::Options pattern_options();

// pattern_error()
//
// Why `pattern` does not compile (RE2's own text, such as "invalid perl
// operator: (?<"), or nothing when it does.
std::optional<std::string> pattern_error(std::string_view pattern);

}  // namespace zr::procedure::schema
