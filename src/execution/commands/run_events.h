// File: execution/commands/run_events.h
//
// The run-control event records of a desktop run: unit requests and
// automatic units, the initialisation status, progress, the completion and
// the two end notices. Each record is a plain value with its event name
// (kName, which the front-end contract's event list gives the same) and its
// JSON form; emit_event() sends one through the contract's event registry
// and drops a failed emission (the sender goes on, nothing is logged).
//
// JSON: every field written, in declaration order, absent ones as null;
// `stats` is a JSON value the back end holds (keys in ascending byte order).
//
// Example:
//   emit_event(app, InitializationStatusEvent{id, InitializationStatus::Ready, std::nullopt});
//   // {"execution_id":"…","status":"ready","error":null}
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "contract/contract.h"
#include "contract/described.h"
#include "doc/node.h"
#include "procedure/schema/unit.h"
#include "shell/app_handle.h"

namespace zr::execution::commands {

struct UnitInputRequestEvent {
  static constexpr std::string_view kName = "unit-input-request-event";
  std::string execution_id;
  std::string slot_id;
  std::optional<procedure::schema::UnitConfig> unit_config;

  doc::Node to_json() const;
};

enum class InitializationStatus : uint8_t { Initializing, Ready, Failed };

// "initializing", "ready", "failed".
std::string_view initialization_status_text(InitializationStatus status);

struct InitializationStatusEvent {
  static constexpr std::string_view kName = "initialization-status-event";
  std::string execution_id;
  InitializationStatus status = InitializationStatus::Initializing;
  std::optional<std::string> error;

  doc::Node to_json() const;
};

struct ExecutionProgressEvent {
  static constexpr std::string_view kName = "execution-progress-event";
  std::string execution_id;
  std::string status = "running";
  doc::Node stats = doc::Node::map();

  doc::Node to_json() const;
};

struct ExecutionCompleteEventPayload {
  static constexpr std::string_view kName = "execution-complete-event-payload";
  std::string execution_id;
  std::string status;  // "complete", "error", "panic" or "cancelled"
  doc::Node stats = doc::Node::map();
  std::optional<std::string> error;

  doc::Node to_json() const;
};

struct OrchestratorCleanupCompleteEvent {
  static constexpr std::string_view kName = "orchestrator-cleanup-complete-event";
  std::string execution_id;

  doc::Node to_json() const;
};

struct OrchestratorTeardownCompleteEvent {
  static constexpr std::string_view kName = "orchestrator-teardown-complete-event";
  std::string execution_id;

  doc::Node to_json() const;
};

struct UnitInputAutoEvent {
  static constexpr std::string_view kName = "unit-input-auto-event";
  // The exported type's documentation, two lines.
  static constexpr std::string_view kDocumentation =
      "Emitted when unit identification is automatically resolved via auto_identify.\n"
      "The frontend uses this to mark unit input as complete without showing the form.";
  std::string execution_id;
  std::string slot_id;
  std::optional<procedure::schema::UnitConfig> unit_config;
  std::string serial_number;
  std::string part_number;
  std::optional<std::string> revision_number;
  std::optional<std::string> batch_number;
  std::optional<std::map<std::string, std::string>> sub_units;

  doc::Node to_json() const;
};

// zero_summary()
//
// The statistics of a completion that has none: the five counters
// completed_jobs, failed_jobs, skipped_jobs, workers_active, workers_total
// as 0 and an empty "results", keys in ascending byte order. Fresh each call.
doc::Node zero_summary();

// emit_event()
//
// Sends `record` as the event of its type (contract::emit()); nothing
// without `app`; a failed emission is dropped.
template <class Record>
void emit_event(shell::AppHandle* app, const Record& record) {
  if (app != nullptr) (void)contract::emit(*app, record);
}

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const UnitInputRequestEvent*);
const contract::TypeDesc& describe(const UnitInputAutoEvent*);
const contract::TypeDesc& describe(const InitializationStatus*);
const contract::TypeDesc& describe(const InitializationStatusEvent*);
const contract::TypeDesc& describe(const ExecutionProgressEvent*);
const contract::TypeDesc& describe(const ExecutionCompleteEventPayload*);
const contract::TypeDesc& describe(const OrchestratorCleanupCompleteEvent*);
const contract::TypeDesc& describe(const OrchestratorTeardownCompleteEvent*);

}  // namespace zr::execution::commands
