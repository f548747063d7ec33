// File: execution/events/execution_plan.h
//
// ExecutionPlan is the plan of a run, sent once before its first job as
// the payload of "execution-plan-event" (ExecutionPlanEvent): the planned
// phases with their stages, the plugs split into those shared by all slots
// and those created per slot, the slots, and how many jobs the run is
// expected to report. Run planning builds it (execution/orchestrator/
// planning). Plain values.
//
// JSON: {"phases":[{"phase_key","phase_name","stage_scope"}...],
// "plugs_all":[{"plug_key","plug_name","scope"}...],"plugs_each":[...],
// "slots":[...],"total_expected_jobs":N}, keys in that order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contract/described.h"
#include "doc/node.h"
#include "execution/events/payload_event.h"
#include "procedure/schema/phase.h"

namespace zr::execution::events {

// PlannedPhase
//
// One planned phase; SetupAll and TeardownAll phases run once for all
// slots.
struct PlannedPhase {
  std::string phase_key;
  std::string phase_name;
  procedure::schema::StageScope stage_scope = procedure::schema::StageScope::Main;

  doc::Node to_json() const;
  bool operator==(const PlannedPhase&) const = default;
};

// PlannedPlug
//
// One plug of the plan; `scope` is "all" in `plugs_all`, "each" in
// `plugs_each`.
struct PlannedPlug {
  std::string plug_key;
  std::string plug_name;
  std::string scope;

  doc::Node to_json() const;
  bool operator==(const PlannedPlug&) const = default;
};

// ExecutionPlan
//
// See the file comment.
struct ExecutionPlan {
  std::vector<PlannedPhase> phases;
  std::vector<PlannedPlug> plugs_all;
  std::vector<PlannedPlug> plugs_each;
  std::vector<std::string> slots;
  uint32_t total_expected_jobs = 0;

  doc::Node to_json() const;
  bool operator==(const ExecutionPlan&) const = default;
};

// ExecutionPlanEvent
//
// The "execution-plan-event" wrapper: written as its ExecutionPlan itself.
inline constexpr std::string_view kExecutionPlanEventName = "execution-plan-event";
using ExecutionPlanEvent = PayloadEvent<ExecutionPlan, kExecutionPlanEventName>;

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const ExecutionPlan*);
const contract::TypeDesc& describe(const PlannedPhase*);
const contract::TypeDesc& describe(const PlannedPlug*);
const contract::TypeDesc& describe(const ExecutionPlanEvent*);

}  // namespace zr::execution::events
