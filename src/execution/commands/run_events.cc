#include "execution/commands/run_events.h"

#include "contract/describe.h"
#include "execution/events/json_fields.h"

namespace zr::execution::commands {

using events::text_or_null;

namespace {

doc::Node config_or_null(const std::optional<procedure::schema::UnitConfig>& config) {
  return config ? config->to_json() : doc::Node::null();
}

doc::Node id_only(const std::string& execution_id) {
  doc::Node n = doc::Node::map();
  n.add("execution_id", doc::Node::string(execution_id));
  return n;
}

}  // namespace

std::string_view initialization_status_text(InitializationStatus status) {
  switch (status) {
    case InitializationStatus::Initializing: return "initializing";
    case InitializationStatus::Ready: return "ready";
    case InitializationStatus::Failed: return "failed";
  }
  return "failed";
}

doc::Node UnitInputRequestEvent::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("execution_id", doc::Node::string(execution_id));
  n.add("slot_id", doc::Node::string(slot_id));
  n.add("unit_config", config_or_null(unit_config));
  return n;
}

doc::Node InitializationStatusEvent::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("execution_id", doc::Node::string(execution_id));
  n.add("status", doc::Node::string(std::string(initialization_status_text(status))));
  n.add("error", text_or_null(error));
  return n;
}

doc::Node ExecutionProgressEvent::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("execution_id", doc::Node::string(execution_id));
  n.add("status", doc::Node::string(status));
  n.add("stats", stats);
  return n;
}

doc::Node ExecutionCompleteEventPayload::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("execution_id", doc::Node::string(execution_id));
  n.add("status", doc::Node::string(status));
  n.add("stats", stats);
  n.add("error", text_or_null(error));
  return n;
}

doc::Node OrchestratorCleanupCompleteEvent::to_json() const { return id_only(execution_id); }

doc::Node OrchestratorTeardownCompleteEvent::to_json() const { return id_only(execution_id); }

doc::Node UnitInputAutoEvent::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("execution_id", doc::Node::string(execution_id));
  n.add("slot_id", doc::Node::string(slot_id));
  n.add("unit_config", config_or_null(unit_config));
  n.add("serial_number", doc::Node::string(serial_number));
  n.add("part_number", doc::Node::string(part_number));
  n.add("revision_number", text_or_null(revision_number));
  n.add("batch_number", text_or_null(batch_number));
  if (sub_units) {
    doc::Node subs = doc::Node::map();
    for (const auto& [key, serial] : *sub_units) subs.add(key, doc::Node::string(serial));
    n.add("sub_units", std::move(subs));
  } else {
    n.add("sub_units", doc::Node::null());
  }
  return n;
}

doc::Node zero_summary() {
  doc::Node n = doc::Node::map();
  n.add("completed_jobs", doc::Node::u64(0));
  n.add("failed_jobs", doc::Node::u64(0));
  n.add("results", doc::Node::seq());
  n.add("skipped_jobs", doc::Node::u64(0));
  n.add("workers_active", doc::Node::u64(0));
  n.add("workers_total", doc::Node::u64(0));
  return n;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(UnitInputRequestEvent, "execution::commands", "UnitInputRequestEvent", ZR_NODOC,
            return record({
                req("execution_id", text()),
                req("slot_id", text()),
                nullable("unit_config", c.reference<procedure::schema::UnitConfig>()),
            });)
ZR_DESCRIBE(UnitInputAutoEvent, "execution::commands", "UnitInputAutoEvent",
            contract::doc_lines(UnitInputAutoEvent::kDocumentation),
            return record({
                req("execution_id", text()),
                req("slot_id", text()),
                nullable("unit_config", c.reference<procedure::schema::UnitConfig>()),
                req("serial_number", text()),
                req("part_number", text()),
                nullable("revision_number", text()),
                nullable("batch_number", text()),
                nullable("sub_units", map(text())),
            });)
ZR_DESCRIBE(InitializationStatus, "execution::commands", "InitializationStatus", ZR_NODOC,
            return string_enum({"initializing", "ready", "failed"});)
ZR_DESCRIBE(InitializationStatusEvent, "execution::commands", "InitializationStatusEvent", ZR_NODOC,
            return record({
                req("execution_id", text()),
                req("status", c.reference<InitializationStatus>()),
                nullable("error", text()),
            });)
ZR_DESCRIBE(ExecutionProgressEvent, "execution::commands", "ExecutionProgressEvent", ZR_NODOC,
            return record({req("execution_id", text()), req("status", text()), untyped("stats")});)
ZR_DESCRIBE(ExecutionCompleteEventPayload, "execution::commands", "ExecutionCompleteEventPayload", ZR_NODOC,
            return record({
                req("execution_id", text()),
                req("status", text()),
                untyped("stats"),
                nullable("error", text()),
            });)
ZR_DESCRIBE(OrchestratorCleanupCompleteEvent, "execution::commands", "OrchestratorCleanupCompleteEvent", ZR_NODOC,
            return record({req("execution_id", text())});)
ZR_DESCRIBE(OrchestratorTeardownCompleteEvent, "execution::commands", "OrchestratorTeardownCompleteEvent", ZR_NODOC,
            return record({req("execution_id", text())});)

}  // namespace zr::execution::commands
