// File: doc/yaml_chars.h
//
// The characters the YAML writer treats specially, shared by the plain-scalar
// test (doc/scalar.h) and the writer's quoting and block choices. Pure
// functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zr::doc {

// next_utf8()
//
// The code point at `pos` in `text`, advancing `pos`; -1 (advancing one byte)
// where the bytes are not well-formed UTF-8, so any input can be walked.
// REQUIRES: pos < text.size().
int32_t next_utf8(std::string_view text, size_t& pos);

// is_escaped_char()
//
// True for what a YAML text never holds raw and a double-quoted scalar
// writes as an escape: C0 controls, DEL, the C1 range, U+2028, U+2029 (line
// breaks to some readers), the byte-order mark, U+FFFE and U+FFFF.
bool is_escaped_char(int32_t cp);

}  // namespace zr::doc
