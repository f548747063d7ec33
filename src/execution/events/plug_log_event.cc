/*
 * Turns one plug log line into JSON and describes the same shape to the front-end contract. Both
 * the writer and the description walk a single field table, so a change to a field there alters
 * the two together.
 */
#include "execution/events/plug_log_event.h"

#include <tuple>

#include "contract/describe.h"
#include "execution/events/json_fields.h"

namespace zr::execution::events {

namespace {

// Tuple order is the JSON key order. A nullable field keeps its key and is written as null when
// its optional is empty.
constexpr auto kPlugLogFields = std::tuple{
    serde::field("plug_key", &PlugLogEvent::plug_key, serde::text).required(),
    serde::field("plug_name", &PlugLogEvent::plug_name, serde::text).required(),
    serde::field("slot_id", &PlugLogEvent::slot_id, serde::text).nullable(),
    serde::field("level", &PlugLogEvent::level, serde::text).required(),
    serde::field("message", &PlugLogEvent::message, serde::text).required(),
    serde::field("timestamp", &PlugLogEvent::timestamp, serde::text).nullable(),
    serde::field("line", &PlugLogEvent::line, serde::u32).nullable(),
};

}  // namespace

doc::Node PlugLogEvent::to_json() const { return serde::to_tree(*this, kPlugLogFields, doc::Format::Json); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(PlugLogEvent, "execution::events", "PlugLogEvent", ZR_NODOC,
            return record(serde::describe_fields(c, kPlugLogFields));)

}  // namespace zr::execution::events
