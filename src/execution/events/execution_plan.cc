/*
 * Writes the plan of a run as JSON and describes its types for the front-end contract, both from
 * one set of field tables. Each to_json() passes its table to serde::to_tree(), and the matching
 * ZR_DESCRIBE block reads the same table, so a key added or renamed there changes the output and
 * the exported description together. The event wrapper has no table of its own and refers to the
 * description of ExecutionPlan.
 */
#include "execution/events/execution_plan.h"

#include <tuple>

#include "contract/describe.h"
#include "execution/events/json_fields.h"

namespace zr::execution::events {
namespace {

// The order of the entries is the order of the JSON keys. The stage scope goes through the shared
// enumeration policy, so it is written by name.
constexpr auto kPlannedPhaseFields = std::tuple{
    serde::field("phase_key", &PlannedPhase::phase_key, serde::text).required(),
    serde::field("phase_name", &PlannedPhase::phase_name, serde::text).required(),
    serde::field("stage_scope", &PlannedPhase::stage_scope, stage_scope_name).required(),
};

constexpr auto kPlannedPlugFields = std::tuple{
    serde::field("plug_key", &PlannedPlug::plug_key, serde::text).required(),
    serde::field("plug_name", &PlannedPlug::plug_name, serde::text).required(),
    serde::field("scope", &PlannedPlug::scope, serde::text).required(),
};

// One policy serves both plug lists, which keeps the element form of plugs_all and plugs_each the
// same.
constexpr auto kPlannedPlugs = serde::list_of(serde::record<PlannedPlug>);

// The writer for the job total is u32 to match the member's type; widening the member means
// changing this entry too.
constexpr auto kExecutionPlanFields = std::tuple{
    serde::field("phases", &ExecutionPlan::phases, serde::list_of(serde::record<PlannedPhase>)).required(),
    serde::field("plugs_all", &ExecutionPlan::plugs_all, kPlannedPlugs).required(),
    serde::field("plugs_each", &ExecutionPlan::plugs_each, kPlannedPlugs).required(),
    serde::field("slots", &ExecutionPlan::slots, serde::list_of(serde::text)).required(),
    serde::field("total_expected_jobs", &ExecutionPlan::total_expected_jobs, serde::u32).required(),
};

}  // namespace

doc::Node PlannedPhase::to_json() const { return serde::to_tree(*this, kPlannedPhaseFields, doc::Format::Json); }

doc::Node PlannedPlug::to_json() const { return serde::to_tree(*this, kPlannedPlugFields, doc::Format::Json); }

doc::Node ExecutionPlan::to_json() const { return serde::to_tree(*this, kExecutionPlanFields, doc::Format::Json); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(ExecutionPlan, "execution::orchestrator::orchestrator", "ExecutionPlan", ZR_NODOC,
            return record(serde::describe_fields(c, kExecutionPlanFields));)
ZR_DESCRIBE(PlannedPhase, "execution::orchestrator::orchestrator", "PlannedPhase", ZR_NODOC,
            return record(serde::describe_fields(c, kPlannedPhaseFields));)
ZR_DESCRIBE(PlannedPlug, "execution::orchestrator::orchestrator", "PlannedPlug", ZR_NODOC,
            return record(serde::describe_fields(c, kPlannedPlugFields));)
ZR_DESCRIBE(ExecutionPlanEvent, "execution::orchestrator::orchestrator", "ExecutionPlanEvent", ZR_NODOC,
            return wrapper(c.reference<ExecutionPlan>());)

}  // namespace zr::execution::events
