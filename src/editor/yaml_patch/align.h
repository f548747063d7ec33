// File: editor/yaml_patch/align.h
//
// Which old sequence item each new item continues, for the patcher: equal
// items in order first (the equal ones at both ends, then a longest
// common subsequence of a middle of modest size), then equal items out of
// order (moved), then items with the same "key" or "name" (changed), then
// the rest in order. An old item that no new item continues was removed;
// a new item that continues none was added.
//
// Also same_node(), the equality of meaning the patcher compares with.
//
// Example:
//   align_items(&before, after, before.items.size())  // [1, 0, none]: swapped, one added
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "doc/node.h"

namespace zr::editor::yaml_patch {

// align_items()
//
// For each item of `after`, the index of the item of `before` it
// continues. `before` may be null (what the old items mean is not known):
// items then pair in order, `count` being the number of old items.
// REQUIRES: before is null or a Seq of `count` items; after is a Seq.
std::vector<std::optional<size_t>> align_items(const doc::Node* before, const doc::Node& after, size_t count);

// same_node()
//
// Equal kinds, values and children (map entries in order); positions,
// styles and a scalar's spelling do not count.
bool same_node(const doc::Node& x, const doc::Node& y);

}  // namespace zr::editor::yaml_patch
