// File: execution/events/ui_update_event.h
//
// UiUpdateEvent is the payload of the event "ui-update-event": one update
// that a Python phase's code sends to the operator interface while it runs
// (ui.update(action, data)). The worker builds one for each `ui_update`
// event of the phase's result stream and emits it through the application
// handle; nothing reads it back in the back end.
//
// JSON: an object with the six fields in declaration order, always; `data`
// is written as a JSON string holding the value's compact JSON text, with
// the members of every object in ascending byte order of their names (a
// member named twice keeps its last value), so the front end parses it
// itself. JSON null is the string "null". Plain value; safe on any thread.
//
// Example:
//   UiUpdateEvent e{job.id.to_string(), "<shared>", job.phase_key, worker_id, "set_value", data};
//   (void)contract::emit(*app, e);  // "ui-update-event"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contract/described.h"
#include "doc/node.h"

namespace zr::execution::events {

// UiUpdateEvent
//
// See the file comment. `slot_id` is "<shared>" for a job that serves all
// slots, never absent.
struct UiUpdateEvent {
  // The event name: the payload type's name in kebab case.
  static constexpr std::string_view kEventName = "ui-update-event";

  std::string job_id;
  std::string slot_id;
  std::string phase_key;
  uint64_t worker_id = 0;
  std::string action;
  doc::Node data;

  doc::Node to_json() const;
};

// compact_sorted_json()
//
// `value` as compact JSON text with the members of every object sorted by
// name in byte order; of members with the same name the last one counts.
std::string compact_sorted_json(const doc::Node& value);

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const UiUpdateEvent*);

}  // namespace zr::execution::events
