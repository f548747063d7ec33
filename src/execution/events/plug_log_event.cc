#include "execution/events/plug_log_event.h"

#include "contract/describe.h"
#include "execution/events/json_fields.h"

namespace zr::execution::events {

doc::Node PlugLogEvent::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("plug_key", doc::Node::string(plug_key));
  n.add("plug_name", doc::Node::string(plug_name));
  n.add("slot_id", text_or_null(slot_id));
  n.add("level", doc::Node::string(level));
  n.add("message", doc::Node::string(message));
  n.add("timestamp", text_or_null(timestamp));
  n.add("line", line ? doc::Node::u64(*line) : doc::Node::null());
  return n;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(PlugLogEvent, "execution::events", "PlugLogEvent", ZR_NODOC,
            return record({
                req("plug_key", text()),
                req("plug_name", text()),
                nullable("slot_id", text()),
                req("level", text()),
                req("message", text()),
                nullable("timestamp", text()),
                nullable("line", u32()),
            });)

}  // namespace zr::execution::events
