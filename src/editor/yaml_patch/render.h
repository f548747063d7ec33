// File: editor/yaml_patch/render.h
//
// The YAML text of the nodes a patch puts into a document, in the style of
// the document's own text: block nodes as the YAML writer lays them out,
// placed at the column of their neighbours; a scalar that replaces another
// in that scalar's quoting; flow collections in flow style; and, in a
// document whose quoted texts are mostly single-quoted, new quoted texts
// single-quoted too where that form holds them.
//
// Example:
//   render_entry("unit", Node::string("V"), 6, flavor) == "unit: V\n"
//   render_item(phase, 2, flavor) == "- name: Soak\n    timeout: 5000\n"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "doc/node.h"

namespace zr::editor::yaml_patch {

// Flavor
//
// What new text copies from the document: whether its quoted scalars are
// mostly single-quoted.
struct Flavor {
  bool single_quotes = false;
};

// flavor_of()
//
// The flavor of a parsed document (doc::parse_yaml, with styles).
Flavor flavor_of(const doc::Node& document);

// inline_scalar()
//
// `value` (a scalar) written on one line in place of a scalar written in
// `style` (plain, single- or double-quoted); none when it has no such form
// (a text of several lines where the old one was plain or single-quoted).
std::optional<std::string> inline_scalar(const doc::Node& value, doc::Style style, Flavor flavor);

// render_entry(), render_item(), render_value()
//
// A map entry "key: ..." or a sequence item "- ..." whose first character
// goes at column `column`, as lines ending with "\n"; the first line has no
// indentation (it goes where the old text had the key or dash), the others
// are indented for that column. render_value() is what follows the key's
// ":" (" scalar\n", or "\n" and the indented lines of a block collection).
std::string render_entry(std::string_view key, const doc::Node& value, size_t column, Flavor flavor);
std::string render_item(const doc::Node& value, size_t column, Flavor flavor);
std::string render_value(const doc::Node& value, size_t column, Flavor flavor);

// render_flow()
//
// `value` in flow style on one line: "[a, b]", "{key: value}".
std::string render_flow(const doc::Node& value, Flavor flavor);

}  // namespace zr::editor::yaml_patch
