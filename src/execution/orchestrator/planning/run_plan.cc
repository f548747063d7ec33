/*
 * Plans a run in two steps: make_jobs() creates the jobs and completes their dependency sets, then
 * one of two queueing functions hands them to the run state in the order of the chosen strategy.
 * The wiring has to be finished first, because the queueing functions see the jobs as const and
 * pass them on as they are. plan_run() fixes the order around this: the limit check comes before
 * the first job is made, and the plan is built last because it reads the final job total. Phases
 * are reached through pointers into the procedure, which must not change during the call.
 */
#include "execution/orchestrator/planning/run_plan.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "contract/contract.h"
#include "core/log.h"
#include "execution/orchestrator/planning/job_for_phase.h"
#include "execution/orchestrator/planning/phase_list.h"
#include "execution/orchestrator/planning/stage_queue.h"

namespace zr::execution::orchestrator::planning {
namespace {

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::initialization";

using procedure::schema::FirstFailureAction;
using procedure::schema::PhaseNextAction;
using procedure::schema::ProcedureDefinition;
using procedure::schema::Scope;
using procedure::schema::StageScope;

// The ids that the stage wiring adds, gathered while the jobs are made.
struct StageIds {
  // Filled by the first loop of make_jobs(), so it is complete before the first slot job is made.
  std::vector<Uuid> setup_all;
  std::unordered_map<std::string, std::vector<Uuid>> setup_each;  // by slot
  std::unordered_map<std::string, std::vector<Uuid>> main;        // by slot
  std::vector<Uuid> teardown_each;                                // every slot
};

// The dependencies are a set, so an id that a declared dependency already brought in is not
// doubled.
void add_all(job::Job& job, const std::vector<Uuid>& ids) { job.dependencies.insert(ids.begin(), ids.end()); }

// A job without a slot, or a slot without an entry, is left unchanged. A Main job thus gains
// nothing here when the procedure plans no SetupEach phase.
void add_slot(job::Job& job, const std::unordered_map<std::string, std::vector<Uuid>>& by_slot) {
  if (!job.slot_id) return;
  if (auto it = by_slot.find(*job.slot_id); it != by_slot.end()) add_all(job, it->second);
}

// Slot ids in their first order, each once.
std::vector<std::string> unique_slots(std::span<const std::string> slots) {
  // Slots {"A", "B", "A"} give {"A", "B"}. A repeated slot would otherwise get a second set of
  // jobs, whose ids would replace the first set's in the job index.
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& slot : slots)
    if (seen.insert(slot).second) out.push_back(slot);
  return out;
}

// Overflow counts as over the limit, since a wrapped product could look small. With 100 slots and
// 100 phases the total is exactly 10000 and passes; one job already queued makes it 10001 and is
// refused.
bool over_job_limit(size_t queued, size_t slots, size_t phases) {
  uint64_t product = 0;
  uint64_t total = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(slots), static_cast<uint64_t>(phases), &product)) return true;
  if (__builtin_add_overflow(product, static_cast<uint64_t>(queued), &total)) return true;
  return total > kJobLimit;
}

void log_consistency_warnings(const ProcedureDefinition& procedure, const std::vector<ListedPhase>& list) {
  if (!procedure.execution) return;
  std::vector<procedure::schema::PhaseFailRule> rules;
  rules.reserve(list.size());
  // Disabled and "skip" phases are checked too. A phase without a `then` section counts as not
  // continuing after a failure.
  for (const ListedPhase& listed : list) {
    const auto& then = listed.phase->then;
    rules.push_back({listed.phase->name, then && then->fail == PhaseNextAction::Continue});
  }
  for (const std::string& warning : procedure.execution->validate_consistency(rules))
    ZR_LOG(Warn, kTarget, "Configuration warning: {}", warning);
}

// Steps 7 to 9: every planned job, shared ones first, with its stage wiring.
std::vector<job::Job> make_jobs(const ProcedureDefinition& procedure, const std::vector<ListedPhase>& list,
                                const std::vector<std::string>& slots, std::string_view procedure_dir) {
  std::vector<job::Job> planned;
  // Grows while the jobs are made, so a declared dependency finds just the jobs made before it. A
  // phase that names a later phase of its own slot gets no dependency from that name.
  job::JobIndex index;
  StageIds ids;

  for (const ListedPhase& listed : list) {
    if (!listed.phase->is_runnable() || !is_shared_stage(listed.stage_scope)) continue;
    job::Job job = create_job_for_phase(*listed.phase, std::nullopt, listed.stage_scope, listed.phase->depends_on,
                                        index, procedure_dir, procedure.plugs);
    // Entered after the job is created, so the job's own key is not yet there when its
    // dependencies are looked up. A later phase with the same key replaces the entry.
    index.insert_or_assign(job::job_index_key(std::nullopt, listed.phase->key), job.id);
    if (listed.stage_scope == StageScope::SetupAll) ids.setup_all.push_back(job.id);
    planned.push_back(std::move(job));
  }

  for (const std::string& slot : slots) {
    for (const ListedPhase& listed : list) {
      if (!listed.phase->is_runnable() || is_shared_stage(listed.stage_scope)) continue;
      job::Job job = create_job_for_phase(*listed.phase, slot, listed.stage_scope, listed.phase->depends_on, index,
                                          procedure_dir, procedure.plugs);
      // Applies to all three per-slot stages, so TeardownEach jobs also wait directly for the
      // shared set-up.
      add_all(job, ids.setup_all);
      index.insert_or_assign(job::job_index_key(slot, listed.phase->key), job.id);
      if (listed.stage_scope == StageScope::SetupEach) ids.setup_each[slot].push_back(job.id);
      if (listed.stage_scope == StageScope::Main) ids.main[slot].push_back(job.id);
      if (listed.stage_scope == StageScope::TeardownEach) ids.teardown_each.push_back(job.id);
      planned.push_back(std::move(job));
    }
  }

  // A second pass is needed because TeardownAll jobs are made before the slot jobs whose ids they
  // wait for.
  for (job::Job& job : planned) {
    switch (job.stage_scope) {
      case StageScope::SetupAll:
      case StageScope::SetupEach:  // every SetupAll job, added above
        break;
      case StageScope::Main:
        add_slot(job, ids.setup_each);
        break;
      case StageScope::TeardownEach:
        add_slot(job, ids.main);
        break;
      case StageScope::TeardownAll:
        // The Main jobs are added directly, not just through TeardownEach, so the shared teardown
        // still waits for them when the procedure has no slot teardown.
        for (const auto& [slot, main_ids] : ids.main) add_all(job, main_ids);
        add_all(job, ids.teardown_each);
        // Without slots, or without per-slot phases, this is what keeps the shared teardown behind
        // the shared set-up.
        add_all(job, ids.setup_all);
        break;
    }
  }
  return planned;
}

// The calls follow stage order, and the last argument is true for the two stages whose jobs have
// no slot. Within a stage the slots take turns phase by phase: A:m1, B:m1, A:m2, B:m2.
void queue_phase_first(state::OrchestratorState& state, const ProcedureDefinition& procedure,
                       const std::vector<job::Job>& planned) {
  enqueue_jobs_by_stage_scope(state, procedure, planned, StageScope::SetupAll, true);
  enqueue_jobs_by_stage_scope(state, procedure, planned, StageScope::SetupEach, false);
  enqueue_jobs_by_stage_scope(state, procedure, planned, StageScope::Main, false);
  enqueue_jobs_by_stage_scope(state, procedure, planned, StageScope::TeardownEach, false);
  enqueue_jobs_by_stage_scope(state, procedure, planned, StageScope::TeardownAll, true);
}

void queue_slot_first(state::OrchestratorState& state, const std::vector<job::Job>& planned,
                      const std::vector<std::string>& slots) {
  ZR_LOG(Info, kTarget, "Using SLOT-FIRST execution model");
  for (const job::Job& job : planned)
    if (job.stage_scope == StageScope::SetupAll && !job.slot_id) state.enqueue_job(job);

  // One list per slot that has jobs, in slot order. If no per-slot phase is planned this stays
  // empty, and nothing is announced or parked.
  std::vector<state::PendingSlot> lists;
  for (const std::string& slot : slots) {
    state::PendingSlot list{slot, {}};
    for (StageScope stage : {StageScope::SetupEach, StageScope::Main, StageScope::TeardownEach})
      for (const job::Job& job : planned)
        if (job.stage_scope == stage && job.slot_id == slot) list.jobs.push_back(job);
    if (!list.jobs.empty()) lists.push_back(std::move(list));
  }
  if (!lists.empty()) {
    ZR_LOG(Trace, kTarget, "📦 Starting with slot: {}", lists.front().slot_id);
    for (const job::Job& job : lists.front().jobs) state.enqueue_job(job);
    if (lists.size() > 1) {
      // The first slot is already queued, so it must leave the list before parking or its jobs
      // would be held twice.
      lists.erase(lists.begin());
      // Taken before the move, because the vector's size is not reliable afterwards.
      size_t parked = lists.size();
      state.park_slots(std::move(lists));
      ZR_LOG(Info, kTarget, "{} slots queued for sequential processing", parked);
    }
  }

  // Parked even when there are no slots, as the shared set-up and teardown are then the whole run.
  std::vector<job::Job> teardown;
  for (const job::Job& job : planned)
    if (job.stage_scope == StageScope::TeardownAll && !job.slot_id) teardown.push_back(job);
  state.park_teardown_jobs(std::move(teardown));
}

events::ExecutionPlan make_plan(const state::OrchestratorState& state, const ProcedureDefinition& procedure,
                                const std::vector<ListedPhase>& list, std::vector<std::string> slots) {
  events::ExecutionPlan plan;
  for (const ListedPhase& listed : list)
    if (listed.phase->is_runnable())
      plan.phases.push_back({listed.phase->key, listed.phase->name, listed.stage_scope});
  for (const auto& plug : procedure.plugs) {
    if (plug.scope == Scope::All)
      plan.plugs_all.push_back({plug.key, plug.name, "all"});
    else
      plan.plugs_each.push_back({plug.key, plug.name, "each"});
  }
  plan.slots = std::move(slots);
  // Clamped, since a plain cast of a larger 64-bit count would wrap to a small number.
  plan.total_expected_jobs = static_cast<uint32_t>(
      std::min<uint64_t>(state.total_job_count, std::numeric_limits<uint32_t>::max()));
  return plan;
}

}  // namespace

std::map<std::string, bool> plug_scope_map(const ProcedureDefinition& procedure) {
  std::map<std::string, bool> scopes;
  for (const auto& plug : procedure.plugs) scopes.insert_or_assign(plug.key, plug.scope == Scope::Each);
  return scopes;
}

uint64_t plug_steps(const ProcedureDefinition& procedure, size_t slot_count) {
  bool each_plug = false;
  bool all_plug = false;
  // The conditional picks which of the two flags is set; a plug of any scope other than Each
  // counts as shared.
  for (const auto& plug : procedure.plugs) (plug.scope == Scope::Each ? each_plug : all_plug) = true;

  bool setup_all = false;
  bool setup_each = false;
  bool shared_phase = false;
  bool slot_phase = false;
  for (const ListedPhase& listed : phase_list(procedure)) {
    if (!listed.phase->is_runnable()) continue;
    setup_all |= listed.stage_scope == StageScope::SetupAll;
    setup_each |= listed.stage_scope == StageScope::SetupEach;
    (is_shared_stage(listed.stage_scope) ? shared_phase : slot_phase) = true;
  }

  uint64_t steps = 0;
  if (slot_phase) {
    // A SetupEach phase alone earns the set-up step but no tear-down: 3 slots give 3 steps, while
    // a plug of scope each gives 3 + 3 = 6.
    if (setup_each || each_plug) steps += slot_count;  // each slot's plug set-up
    if (each_plug) steps += slot_count;                // each slot's plug tear-down
  }
  // A per-slot phase makes no jobs when there are no slots, hence the count check; a shared phase
  // makes its job regardless. Two slots with both plug scopes and both set-up stages give 2 + 2 +
  // 1 + 1 = 6.
  if (shared_phase || (slot_phase && slot_count > 0)) {
    if (all_plug) steps += 1;               // the shared plugs' tear-down
    if (all_plug || setup_all) steps += 1;  // the shared plugs' set-up
  }
  return steps;
}

Result<events::ExecutionPlan> plan_run(state::OrchestratorState& state, const ProcedureDefinition& procedure,
                                       std::span<const std::string> slot_ids, bool slot_first,
                                       std::string_view procedure_dir) {
  std::vector<ListedPhase> list = phase_list(procedure);
  // Repeats go before the limit check, so they count neither there nor in the plug steps.
  std::vector<std::string> slots = unique_slots(slot_ids);

  state.stop_on_first_failure =
      !procedure.execution || procedure.execution->on_first_failure == FirstFailureAction::Stop;
  if (state.stop_on_first_failure)
    ZR_LOG(Info, kTarget, "on_first_failure is set to STOP - test will stop on first phase failure");
  log_consistency_warnings(procedure, list);

  if (over_job_limit(state.queue.size(), slots.size(), list.size()))
    return std::unexpected(fmt::format("Job queue size limit exceeded ({})", kJobLimit));

  std::vector<job::Job> planned = make_jobs(procedure, list, slots, procedure_dir);
  if (slot_first)
    queue_slot_first(state, planned, slots);
  else
    queue_phase_first(state, procedure, planned);
  // Added on top, because queueing and parking have already counted the jobs themselves.
  state.total_job_count += plug_steps(procedure, slots.size());
  return make_plan(state, procedure, list, std::move(slots));
}

void emit_execution_plan(shell::AppHandle* app, const events::ExecutionPlan& plan) {
  if (app == nullptr) return;
  (void)contract::emit(*app, events::ExecutionPlanEvent{plan});
}

}  // namespace zr::execution::orchestrator::planning
