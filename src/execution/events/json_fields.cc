/*
 * Sorts the keys of a document tree recursively, children before their parent, for JSON values
 * embedded in events.
 */
#include "execution/events/json_fields.h"

#include <algorithm>
#include <utility>

namespace zr::execution::events {

doc::Node sort_object_keys(doc::Node node) {
  for (doc::Node& item : node.items) item = sort_object_keys(std::move(item));
  for (doc::MapEntry& entry : node.entries) entry.second = sort_object_keys(std::move(entry.second));
  // Only maps are reordered; list items keep their positions.
  if (node.kind == doc::Kind::Map)
    std::stable_sort(node.entries.begin(), node.entries.end(),
                     [](const doc::MapEntry& a, const doc::MapEntry& b) { return a.first.text < b.first.text; });
  return node;
}

}  // namespace zr::execution::events
