/*
 * Turns execution events into JSON document trees and describes the same events for the front-end
 * contract. The keys of each event sit in one constexpr field table, which both its to_json, by
 * way of json_tree, and its ZR_DESCRIBE entry read, so an edit to a table changes the output and
 * the exported description together. Larger tables are joined from smaller ones with tuple_cat.
 * The status enum works likewise: one name array feeds both the written text and the described
 * string set. zero_summary stands apart and builds its map by hand, without a table.
 */
#include "execution/commands/run_events.h"

#include <array>
#include <tuple>

#include "contract/describe.h"
#include "serde/fields.h"

namespace zr::execution::commands {

// The written names, in member order.
constexpr std::array<std::string_view, 3> kInitializationStatusNames = {"initializing", "ready", "failed"};

// The returned view points into string literals, so it stays valid for the whole run.
std::string_view initialization_status_text(InitializationStatus status) {
  // The unsigned cast lets one comparison cover both ends: a negative value would wrap to a huge
  // index and fail the bound check too.
  const auto i = static_cast<size_t>(status);
  // Value 1 gives "ready"; 3 is past the end and gives "failed". An enumerator added without a
  // matching name would therefore be written as "failed" with no error, so the array and its size
  // must grow with the enum.
  return i < kInitializationStatusNames.size() ? kInitializationStatusNames[i] : "failed";
}

namespace {

using procedure::schema::UnitConfig;

// The initialisation status by its written name; only written.
struct StatusPolicy : serde::ReferencePolicy<InitializationStatus, nullptr> {
  // Even the out-of-range fallback is one of the array's names, so the text written here stays
  // within the set described for InitializationStatus.
  template <class W>
  static void write(W& w, InitializationStatus v) { w.string(initialization_status_text(v)); }
};

// A template because the member pointer needs the concrete record type; a record fits if it has a
// suitable execution_id member.
template <class R>
constexpr auto kExecutionIdField = serde::field("execution_id", &R::execution_id, serde::text).required();

// Every key is written; an absent value as null.
template <class R>
constexpr auto kUnitRequestFields = std::tuple{
    kExecutionIdField<R>,
    serde::field("slot_id", &R::slot_id, serde::text).required(),
    serde::field("unit_config", &R::unit_config, serde::record<UnitConfig>).nullable(),
};

// The three shared request fields come first, then the five listed here, eight in all. A field
// added to kUnitRequestFields therefore reaches this event as well.
constexpr auto kUnitAutoFields = std::tuple_cat(kUnitRequestFields<UnitInputAutoEvent>, std::tuple{
    serde::field("serial_number", &UnitInputAutoEvent::serial_number, serde::text).required(),
    serde::field("part_number", &UnitInputAutoEvent::part_number, serde::text).required(),
    serde::field("revision_number", &UnitInputAutoEvent::revision_number, serde::text).nullable(),
    serde::field("batch_number", &UnitInputAutoEvent::batch_number, serde::text).nullable(),
    serde::field("sub_units", &UnitInputAutoEvent::sub_units, serde::map_of(serde::text)).nullable(),
});

// Here status is an enum and needs StatusPolicy to become text, unlike the status in
// kProgressFields, which uses the plain text policy.
constexpr auto kInitializationFields = std::tuple{
    kExecutionIdField<InitializationStatusEvent>,
    serde::field("status", &InitializationStatusEvent::status, StatusPolicy{}).required(),
    serde::field("error", &InitializationStatusEvent::error, serde::text).nullable(),
};

// This status is not tied to kInitializationStatusNames, so changing those names leaves progress
// and completion events as they are.
template <class R>
constexpr auto kProgressFields = std::tuple{
    kExecutionIdField<R>,
    serde::field("status", &R::status, serde::text).required(),
    serde::field("stats", &R::stats, serde::json_value),
};

// Gives execution_id, status, stats and error, in that order.
constexpr auto kCompleteFields = std::tuple_cat(kProgressFields<ExecutionCompleteEventPayload>, std::tuple{
    serde::field("error", &ExecutionCompleteEventPayload::error, serde::text).nullable(),
});

template <class R>
constexpr auto kIdOnlyFields = std::tuple{kExecutionIdField<R>};

// Table is deduced, since every field tuple has a type of its own.
template <class R, class Table>
doc::Node json_tree(const R& r, const Table& table) {
  return serde::to_tree(r, table, doc::Format::Json);
}

}  // namespace

doc::Node UnitInputRequestEvent::to_json() const { return json_tree(*this, kUnitRequestFields<UnitInputRequestEvent>); }
doc::Node InitializationStatusEvent::to_json() const { return json_tree(*this, kInitializationFields); }
doc::Node ExecutionProgressEvent::to_json() const { return json_tree(*this, kProgressFields<ExecutionProgressEvent>); }
doc::Node ExecutionCompleteEventPayload::to_json() const { return json_tree(*this, kCompleteFields); }
doc::Node OrchestratorCleanupCompleteEvent::to_json() const {
  return json_tree(*this, kIdOnlyFields<OrchestratorCleanupCompleteEvent>);
}
doc::Node OrchestratorTeardownCompleteEvent::to_json() const {
  return json_tree(*this, kIdOnlyFields<OrchestratorTeardownCompleteEvent>);
}
doc::Node UnitInputAutoEvent::to_json() const { return json_tree(*this, kUnitAutoFields); }

// Each call builds a new map with zero counters and an empty sequence for results, not null. The
// keys are added in alphabetical order.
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
            return record(serde::describe_fields(c, kUnitRequestFields<UnitInputRequestEvent>));)
ZR_DESCRIBE(UnitInputAutoEvent, "execution::commands", "UnitInputAutoEvent",
            contract::doc_lines(UnitInputAutoEvent::kDocumentation),
            return record(serde::describe_fields(c, kUnitAutoFields));)
ZR_DESCRIBE(InitializationStatus, "execution::commands", "InitializationStatus", ZR_NODOC,
            return string_enum(kInitializationStatusNames);)
ZR_DESCRIBE(InitializationStatusEvent, "execution::commands", "InitializationStatusEvent", ZR_NODOC,
            return record(serde::describe_fields(c, kInitializationFields));)
ZR_DESCRIBE(ExecutionProgressEvent, "execution::commands", "ExecutionProgressEvent", ZR_NODOC,
            return record(serde::describe_fields(c, kProgressFields<ExecutionProgressEvent>));)
ZR_DESCRIBE(ExecutionCompleteEventPayload, "execution::commands", "ExecutionCompleteEventPayload", ZR_NODOC,
            return record(serde::describe_fields(c, kCompleteFields));)
ZR_DESCRIBE(OrchestratorCleanupCompleteEvent, "execution::commands", "OrchestratorCleanupCompleteEvent", ZR_NODOC,
            return record(serde::describe_fields(c, kIdOnlyFields<OrchestratorCleanupCompleteEvent>));)
ZR_DESCRIBE(OrchestratorTeardownCompleteEvent, "execution::commands", "OrchestratorTeardownCompleteEvent", ZR_NODOC,
            return record(serde::describe_fields(c, kIdOnlyFields<OrchestratorTeardownCompleteEvent>));)

}  // namespace zr::execution::commands
