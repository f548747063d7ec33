// File: procedure/schema/duration.h
//
// Durations as the procedure file writes them: one or more terms of ASCII
// digits and a unit ("ms", "s", "m", "h"), summed ("1h30m"); held as
// unsigned 64-bit milliseconds. Pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zr::procedure::schema {

// parse_duration()
//
// Reads the text form; the error texts quote the trimmed input. A total past
// the 64-bit range saturates to UINT64_MAX; zero is refused.
Result<uint64_t> parse_duration(std::string_view text);

// format_duration()
//
// Writes the text form: below 1000 "{}ms", else "{}h{}m{}s{}ms" with the zero
// parts (and hours below one) left out. 0 gives "0ms".
std::string format_duration(uint64_t ms);

}  // namespace zr::procedure::schema
