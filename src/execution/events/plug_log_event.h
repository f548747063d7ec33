// File: execution/events/plug_log_event.h
//
// PlugLogEvent is the payload of "plug-log-event": one line of a plug
// process's log output, for the front end (plugs/plug_output.h makes it).
//
// JSON: every field in declared order; `slot_id`, `timestamp` and `line`
// are null when absent, `line` a number otherwise.
//
// Plain value; safe on any thread.
//
// Example:
//   PlugLogEvent e{"psu", "Power Supply", "a", "info", "ready", "2024-05-01T12:00:00Z", 42};
//   doc::write_json(e.to_json());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/described.h"
#include "doc/node.h"

namespace zr::execution::events {

// PlugLogEvent
//
// `plug_key` is the plug's key in the procedure (not the instance key),
// `plug_name` its display name, `level` a lower-case level name.
struct PlugLogEvent {
  // The event name: the payload type's name in kebab case.
  static constexpr std::string_view kEventName = "plug-log-event";

  std::string plug_key;
  std::string plug_name;
  std::optional<std::string> slot_id;
  std::string level;
  std::string message;
  std::optional<std::string> timestamp;
  std::optional<uint32_t> line;

  doc::Node to_json() const;

  bool operator==(const PlugLogEvent&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const PlugLogEvent*);

}  // namespace zr::execution::events
