// File: editor/yaml_patch/lines.h
//
// Line arithmetic on a YAML text for the patcher: where the line of a byte
// starts and ends, the column of a byte, and re-indenting a rendered block.
// Lines end with "\n"; offsets are byte offsets into the text. All functions
// are pure.
//
// Example:
//   line_end("a: 1  # c\nb: 2\n", 4) == 10   // past the first "\n"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zr::editor::yaml_patch {

// line_start()
//
// The offset of the first byte of the line that holds `at`.
size_t line_start(std::string_view text, size_t at);

// line_end()
//
// The offset past the line feed that ends the line holding the byte just
// before `at` (the text's size when the last line has none): the end of the
// lines a node that ends at `at` occupies, its trailing comment included.
// An `at` that already starts a line (or is 0) is returned as it is.
size_t line_end(std::string_view text, size_t at);

// starts_line()
//
// True when only spaces stand between the start of its line and `at`.
bool starts_line(std::string_view text, size_t at);

// blank_lines()
//
// The number of lines of `leading` (text between two pieces, ending with
// the next piece's indentation) that hold only white space.
size_t blank_lines(std::string_view leading);

// indented()
//
// `block` with `n` spaces before every line that is not empty.
std::string indented(std::string_view block, size_t n);

}  // namespace zr::editor::yaml_patch
