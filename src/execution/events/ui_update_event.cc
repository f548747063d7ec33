#include "execution/events/ui_update_event.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "contract/describe.h"
#include "doc/json.h"

namespace zr::execution::events {
namespace {

using doc::Node;

// A copy of `value` whose objects, at every depth, hold each name once
// (its last value) in ascending byte order.
Node sorted(const Node& value) {
  if (value.kind == doc::Kind::Seq) {
    Node out = Node::seq();
    for (const Node& item : value.items) out.push(sorted(item));
    return out;
  }
  if (value.kind != doc::Kind::Map) return value;
  std::vector<const doc::MapEntry*> entries;
  entries.reserve(value.entries.size());
  for (const doc::MapEntry& e : value.entries) entries.push_back(&e);
  // Stable, so that among equal names the later entry stays later.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const doc::MapEntry* a, const doc::MapEntry* b) { return a->first.text < b->first.text; });
  Node out = Node::map();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i + 1]->first.text == entries[i]->first.text) continue;
    out.add(entries[i]->first.text, sorted(entries[i]->second));
  }
  return out;
}

}  // namespace

std::string compact_sorted_json(const doc::Node& value) { return doc::write_json(sorted(value)); }

doc::Node UiUpdateEvent::to_json() const {
  Node m = Node::map();
  m.add("job_id", Node::string(job_id));
  m.add("slot_id", Node::string(slot_id));
  m.add("phase_key", Node::string(phase_key));
  m.add("worker_id", Node::u64(worker_id));
  m.add("action", Node::string(action));
  m.add("data", Node::string(compact_sorted_json(data)));
  return m;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(UiUpdateEvent, "execution::events", "UiUpdateEvent", ZR_NODOC,
            return record({
                req("job_id", text()),
                req("slot_id", text()),
                req("phase_key", text()),
                req("worker_id", u64()),
                req("action", text()),
                req("data", json()),
            });)

}  // namespace zr::execution::events
