#include "execution/events/ui_update_event.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "contract/describe.h"
#include "doc/json.h"
#include "serde/fields.h"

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

namespace {

// The operator form's data travels as its compact, sorted JSON text; the
// contract exports it as any JSON value.
struct DataPolicy {
  using value_type = doc::Node;
  template <class W>
  static void write(W& w, const doc::Node& v) { w.string(compact_sorted_json(v)); }
  static contract::Datatype describe(contract::TypeCollection&) { return contract::json(); }
};

constexpr auto kUiUpdateFields = std::tuple{
    serde::field("job_id", &UiUpdateEvent::job_id, serde::text).required(),
    serde::field("slot_id", &UiUpdateEvent::slot_id, serde::text).required(),
    serde::field("phase_key", &UiUpdateEvent::phase_key, serde::text).required(),
    serde::field("worker_id", &UiUpdateEvent::worker_id, serde::u64).required(),
    serde::field("action", &UiUpdateEvent::action, serde::text).required(),
    serde::field("data", &UiUpdateEvent::data, DataPolicy{}).required(),
};

}  // namespace

doc::Node UiUpdateEvent::to_json() const { return serde::to_tree(*this, kUiUpdateFields, doc::Format::Json); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(UiUpdateEvent, "execution::events", "UiUpdateEvent", ZR_NODOC,
            return record(serde::describe_fields(c, kUiUpdateFields));)

}  // namespace zr::execution::events
