// File: execution/commands/unit_identification.h
//
// Unit identification of a starting desktop run: one UnitInfo per slot,
// from ready-made values ("prefillUnits", status "complete", checked with
// the unit rules), from the unit form's defaults (auto_identify, status
// "complete", not checked) or from the operator (status "active"): the set-up
// announces each slot ("unit-input-auto-event" or, once the slots' pending
// entries are in the registry, "unit-input-request-event"; a start without
// slots puts no entry there); the wait collects the units;
// submit_unit_input() answers one slot.
//
// Field map: field key to text; "serial_number", "part_number",
// "revision_number", "batch_number" and "sub_unit:<key>" are read, other
// keys are ignored.
//
// Thread: the set-up and the wait run on the run start's thread; answers on
// their callers' threads. They meet in `pending_unit_inputs` and the
// one-shot channels.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"
#include "execution/commands/registry.h"
#include "execution/orchestrator/planning/unit_for_job.h"
#include "execution/types/unit_info.h"
#include "procedure/schema/procedure.h"
#include "runtime/oneshot.h"
#include "shell/app_handle.h"

namespace zr::execution::commands {

using FieldMap = std::map<std::string, std::string>;
using PrefillUnits = std::map<std::string, FieldMap>;

inline constexpr std::string_view kSubUnitPrefix = "sub_unit:";

// unit_from_fields()
//
// The unit a field map gives. Ready-made values (`ready_made`): a missing
// serial or part number is "", a missing revision or batch number absent;
// the operator's: every missing key absent. Sub-units from the
// "sub_unit:" keys (the rest of the key, possibly empty), absent when none.
types::UnitInfo unit_from_fields(const FieldMap& fields, bool ready_made, std::string status);

// default_unit()
//
// The automatic unit: the form's default values ("" for a missing serial
// or part number), each sub-unit whose serial number has a default, status
// "complete".
types::UnitInfo default_unit(const procedure::schema::UnitConfig& config);

// UnitWait
//
// What the set-up leaves for the wait: the receiving ends by slot key and
// whether the operator answers.
struct UnitWait {
  std::map<std::string, runtime::OneShotReceiver<types::UnitInfo>> receivers;
  bool from_operator = false;
};

// setup_unit_identification()
//
// See the file comment. Error: the first ready-made unit's broken rule
// (slots before it were announced).
Result<UnitWait> setup_unit_identification(shell::AppHandle* app, OrchestratorState& registry,
                                           const std::string& execution_id, std::span<const std::string> slots,
                                           const std::optional<PrefillUnits>& prefill_units,
                                           const procedure::schema::ProcedureDefinition& procedure);

// wait_for_units()
//
// The units by slot key. Ready-made or automatic: "Unit input channel
// closed before receiving unit info" for a channel without a unit. The
// operator: every slot within `limit` together ("Unit input timeout: no
// serial number received within 5 minutes"), "Execution cancelled during
// unit identification" when a channel closed without a unit.
Result<orchestrator::planning::UnitInfos> wait_for_units(UnitWait& wait, std::chrono::milliseconds limit);

// submit_unit_input()
//
// The operator's answer for one slot: checked against the slot's unit
// rules (a broken rule fails with its text and the slot stays pending) and
// against the serials already taken (a serial repeated within the unit, or
// one another slot of the run was answered with, fails with "<name> '<serial>'
// is already used by <name>" or "... is already used in slot '<slot>'", and
// the slot stays pending), marked answered in the registry (the run's entry
// goes with its last unanswered slot) and sent. Errors: "No pending unit input request for execution '{}' slot
// '{}': may have already been submitted or timed out", the rule's text,
// "Failed to send unit input: execution may have been cancelled".
Status<> submit_unit_input(std::string execution_id, std::string slot_id, FieldMap unit_data,
                           OrchestratorState& orchestrator_state);

}  // namespace zr::execution::commands
