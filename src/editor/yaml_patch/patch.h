// File: editor/yaml_patch/patch.h
//
// patch_yaml(): a YAML text changed only where its meaning changes. Given
// the old text, its parsed tree (with spans and styles), the tree of what
// the text means (`before`, e.g. the writer's tree of the record it loads
// to) and the tree wanted (`after`, the same writer's tree of the new
// record), the result is the old text with the nodes that differ between
// `before` and `after` replaced, inserted or removed; every other byte
// (comments, blank lines, key order, number spellings, keys `before` does
// not know) stays.
//
// How nodes are placed: a changed scalar keeps its place, its quoting and
// the comment on its line; a new map entry goes after the entry that
// precedes it in `after`, at its neighbours' column and with as many blank
// lines before it as its neighbour has; sequence items are matched by
// equality, then by their "key" or "name", then in order, and a new item
// goes where `after` has it; a removed entry or item takes its own lines
// and the blank and comment lines just above it. Flow collections that
// change are written anew in flow style.
//
// Errors name the node the patcher cannot place (the caller writes the
// whole text instead): an anchor, alias or tag on a changed node, a
// complex or duplicate key, a block collection that shares a line with its
// neighbour, a sequence item whose content starts on the line after its
// dash, a top level that is not a block mapping, or carriage returns in
// the text.
//
// Example:
//   auto text = TRY(patch_yaml(old, TRY(doc::parse_yaml(old)), before, after, {}));
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "doc/node.h"

namespace zr::editor::yaml_patch {

struct PatchOptions {
  // Also remove the entries of a changed map that neither `before` nor
  // `after` has (for keys whose absence means something derived, such as a
  // key made from a name).
  bool drop_unknown = false;
};

Result<std::string> patch_yaml(std::string_view text, const doc::Node& document, const doc::Node& before,
                               const doc::Node& after, PatchOptions options);

}  // namespace zr::editor::yaml_patch
