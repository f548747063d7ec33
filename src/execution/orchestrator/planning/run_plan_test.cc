/*
 * Plans small procedures and checks what plan_run() leaves in the run state: queue order, parked
 * jobs, dependency sets, totals and log lines. Job ids are generated, so the helpers translate
 * them to labels such as "A:m1" or "SHARED:sa" before comparing. waves() then plays a plan to its
 * end, which shows when jobs become ready rather than just where they are queued. Many tests share
 * every_stage(), which yields 2 shared jobs plus 4 for each slot.
 */
#include "execution/orchestrator/planning/run_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "doc/json.h"
#include "shell/recording_app_handle.h"

namespace zr::execution::orchestrator::planning {
namespace {

using job::Job;
using procedure::schema::ExecutionConfig;
using procedure::schema::FirstFailureAction;
using procedure::schema::PhaseDefinition;
using procedure::schema::PlugDefinition;
using procedure::schema::ProcedureDefinition;
using procedure::schema::Scope;
using procedure::schema::StageScope;
using state::OrchestratorState;
using Labels = std::vector<std::string>;

// Without a scope the phase runs per slot in every list, so phase("se") in setup becomes a
// SetupEach job for each slot.
PhaseDefinition phase(std::string key, std::optional<Scope> scope = std::nullopt,
                      std::vector<std::string> depends_on = {}) {
  PhaseDefinition p;
  p.key = key;
  p.name = "Phase " + key;
  p.scope = scope;
  p.depends_on = std::move(depends_on);
  p.python = procedure::schema::PythonSpec{"phases/" + key + ".py:run"};
  return p;
}

PlugDefinition plug(std::string key, Scope scope) {
  PlugDefinition p;
  p.key = key;
  p.name = key + " plug";
  p.scope = scope;
  p.python = procedure::schema::PythonSpec{"plugs/" + key + ".py:Plug"};
  return p;
}

// Every stage: a shared set-up, a slot set-up, two main phases (the second
// depending on the first), a slot teardown and a shared teardown; one plug
// of each scope.
ProcedureDefinition every_stage() {
  ProcedureDefinition p;
  p.name = "Every stage";
  p.plugs = {plug("dmm", Scope::All), plug("psu", Scope::Each)};
  p.setup = {phase("sa", Scope::All), phase("se")};
  p.main = {phase("m1"), phase("m2", std::nullopt, {"m1"})};
  p.teardown = {phase("te", Scope::Each), phase("ta", Scope::All)};
  return p;
}

// Unique within a run as long as phase keys are, which dependency_labels() relies on when it uses
// labels as map keys.
std::string label(const Job& job) { return (job.slot_id ? *job.slot_id : std::string("SHARED")) + ":" + job.phase_key; }

// A template because the queue and the parked lists are different container types.
template <class Jobs>
Labels labels(const Jobs& jobs) {
  Labels out;
  for (const Job& j : jobs) out.push_back(label(j));
  return out;
}

// Every job of the run, queued or parked.
std::vector<Job> all_jobs(const OrchestratorState& s) {
  // The order is queue, parked slots, shared teardown. Because the lists are simply joined, a job
  // held in two places would show up as a wrong total in the count tests.
  std::vector<Job> out(s.queue.begin(), s.queue.end());
  for (const auto& slot : s.pending_slots) out.insert(out.end(), slot.jobs.begin(), slot.jobs.end());
  out.insert(out.end(), s.pending_teardown_jobs.begin(), s.pending_teardown_jobs.end());
  return out;
}

// Each job's dependencies, by label, sorted.
std::map<std::string, Labels> dependency_labels(const OrchestratorState& s) {
  std::map<Uuid, std::string> names;
  std::vector<Job> jobs = all_jobs(s);
  // All names are gathered before the dependencies are read, as a job may wait for one listed
  // after it. The lookup with at() throws if a dependency names a job that is not in the run.
  for (const Job& j : jobs) names[j.id] = label(j);
  std::map<std::string, Labels> out;
  for (const Job& j : jobs) {
    Labels deps;
    for (const Uuid& d : j.dependencies) deps.push_back(names.at(d));
    // The set is ordered by generated id, which says nothing about labels, so sorting makes the
    // comparison repeatable.
    std::sort(deps.begin(), deps.end());
    out[label(j)] = deps;
  }
  return out;
}

// Runs the plan with unlimited workers: every wave is every job ready at
// once; once nothing is ready the slot hand-over gets its turn.
std::vector<Labels> waves(OrchestratorState& s) {
  std::vector<Labels> out;
  for (;;) {
    // The whole wave is popped before its first job is completed. Completing jobs while popping
    // would release their dependents into the same wave and hide the ordering under test.
    std::vector<Job> wave;
    while (std::optional<Job> j = s.pop_ready_job()) wave.push_back(std::move(*j));
    if (wave.empty()) {
      // A true result means that parked jobs were queued, so popping is tried again; false with
      // nothing ready ends the run.
      if (s.check_and_queue_next_slot()) continue;
      break;
    }
    for (const Job& j : wave) s.complete_job_with_info(j.id, j, job::JobResult{});
    out.push_back(labels(wave));
  }
  return out;
}

// Uses EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
// returns a value. A refused plan is reported with its error, and the state is returned anyway.
OrchestratorState planned(const ProcedureDefinition& p, std::vector<std::string> slots, bool slot_first) {
  OrchestratorState s(2);
  auto plan = plan_run(s, p, slots, slot_first, "/procedures/demo");
  EXPECT_TRUE(plan) << plan.error();
  return s;
}

TEST(PlanRun, PhaseFirstQueueOrder) {
  OrchestratorState s = planned(every_stage(), {"A", "B"}, false);
  // Both slots' m1 come before either m2, so the slots advance together through the phases.
  EXPECT_EQ(labels(s.queue), (Labels{"SHARED:sa", "A:se", "B:se", "A:m1", "B:m1", "A:m2", "B:m2", "A:te", "B:te",
                                     "SHARED:ta"}));
  EXPECT_TRUE(s.pending_slots.empty());
  EXPECT_TRUE(s.pending_teardown_jobs.empty());
}

TEST(PlanRun, SlotFirstQueuesTheFirstSlotAndParksTheRest) {
  ::zr::log::CaptureSink logs;
  OrchestratorState s = planned(every_stage(), {"A", "B", "C"}, true);
  EXPECT_EQ(labels(s.queue), (Labels{"SHARED:sa", "A:se", "A:m1", "A:m2", "A:te"}));
  // Three slots leave two parked, which matches the number in the log line checked below.
  ASSERT_EQ(s.pending_slots.size(), 2u);
  EXPECT_EQ(s.pending_slots[0].slot_id, "B");
  EXPECT_EQ(labels(s.pending_slots[0].jobs), (Labels{"B:se", "B:m1", "B:m2", "B:te"}));
  EXPECT_EQ(s.pending_slots[1].slot_id, "C");
  EXPECT_EQ(labels(s.pending_teardown_jobs), (Labels{"SHARED:ta"}));

  std::vector<std::string> info = logs.messages(::zr::log::Level::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), "Using SLOT-FIRST execution model"), info.end());
  EXPECT_NE(std::find(info.begin(), info.end(), "2 slots queued for sequential processing"), info.end());
  std::vector<std::string> trace = logs.messages(::zr::log::Level::Trace);
  EXPECT_NE(std::find(trace.begin(), trace.end(), "📦 Starting with slot: A"), trace.end());
}

TEST(PlanRun, SlotFirstWithOneSlotParksNoSlot) {
  ::zr::log::CaptureSink logs;
  OrchestratorState s = planned(every_stage(), {"A"}, true);
  EXPECT_EQ(labels(s.queue), (Labels{"SHARED:sa", "A:se", "A:m1", "A:m2", "A:te"}));
  EXPECT_TRUE(s.pending_slots.empty());
  EXPECT_EQ(labels(s.pending_teardown_jobs), (Labels{"SHARED:ta"}));
  // The hand-over message must be absent: after the only slot is queued, there is nothing to park.
  for (const std::string& line : logs.messages(::zr::log::Level::Info))
    EXPECT_EQ(line.find("slots queued"), std::string::npos) << line;
}

TEST(PlanRun, StageWiring) {
  // The same dependency sets in both strategies.
  for (bool slot_first : {false, true}) {
    SCOPED_TRACE(slot_first ? "slot-first" : "phase-first");
    OrchestratorState s = planned(every_stage(), {"A", "B"}, slot_first);
    std::map<std::string, Labels> deps = dependency_labels(s);
    EXPECT_EQ(deps.at("SHARED:sa"), Labels{});
    EXPECT_EQ(deps.at("A:se"), (Labels{"SHARED:sa"}));
    EXPECT_EQ(deps.at("A:m1"), (Labels{"A:se", "SHARED:sa"}));
    // A:m1 comes from the declared dependency; the other two come from the stage wiring.
    EXPECT_EQ(deps.at("A:m2"), (Labels{"A:m1", "A:se", "SHARED:sa"}));
    EXPECT_EQ(deps.at("B:m2"), (Labels{"B:m1", "B:se", "SHARED:sa"}));
    // A:se is not listed, because the slot teardown reaches its slot's set-up through the Main
    // jobs.
    EXPECT_EQ(deps.at("A:te"), (Labels{"A:m1", "A:m2", "SHARED:sa"}));
    // The shared teardown waits for every slot's main and teardown jobs and
    // for the shared set-up.
    EXPECT_EQ(deps.at("SHARED:ta"), (Labels{"A:m1", "A:m2", "A:te", "B:m1", "B:m2", "B:te", "SHARED:sa"}));
  }
}

TEST(PlanRun, ReadinessByStrategy) {
  // The labels inside a wave are compared in pop order, so a case fixes the queue order as well as
  // the readiness.
  struct Case {
    const char* name;
    std::vector<std::string> slots;
    bool slot_first;
    std::vector<Labels> waves;
  };
  // With two slots, phase-first needs 6 waves because A and B share four of them. Slot-first needs
  // 10, because B:se has to wait until A:te is done.
  const std::vector<Case> cases = {
      {"phase-first, two slots",
       {"A", "B"},
       false,
       {{"SHARED:sa"}, {"A:se", "B:se"}, {"A:m1", "B:m1"}, {"A:m2", "B:m2"}, {"A:te", "B:te"}, {"SHARED:ta"}}},
      {"slot-first, two slots",
       {"A", "B"},
       true,
       {{"SHARED:sa"}, {"A:se"}, {"A:m1"}, {"A:m2"}, {"A:te"}, {"B:se"}, {"B:m1"}, {"B:m2"}, {"B:te"},
        {"SHARED:ta"}}},
      // No slots: the shared teardown still waits for the shared set-up.
      {"phase-first, no slots", {}, false, {{"SHARED:sa"}, {"SHARED:ta"}}},
      {"slot-first, no slots", {}, true, {{"SHARED:sa"}, {"SHARED:ta"}}},
      {"slot-first, one slot",
       {"A"},
       true,
       {{"SHARED:sa"}, {"A:se"}, {"A:m1"}, {"A:m2"}, {"A:te"}, {"SHARED:ta"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrchestratorState s = planned(every_stage(), c.slots, c.slot_first);
    EXPECT_EQ(waves(s), c.waves);
  }
}

TEST(PlanRun, SharedTeardownNeverRunsBesideSharedSetup) {
  // Without main or slot teardown phases nothing else orders the two.
  ProcedureDefinition p;
  p.setup = {phase("sa", Scope::All)};
  p.teardown = {phase("ta", Scope::All)};
  for (bool slot_first : {false, true}) {
    // Two slots are given, but there is no per-slot phase, so the run holds just these two jobs.
    OrchestratorState s = planned(p, {"A", "B"}, slot_first);
    EXPECT_EQ(waves(s), (std::vector<Labels>{{"SHARED:sa"}, {"SHARED:ta"}}));
  }
}

// For three slots there are 2 + 4 x 3 = 14 jobs and 3 + 3 + 1 + 1 = 8 plug steps, a total of 22.
// Without slots the shared phases still call for the two steps of the dmm plug.
TEST(PlanRun, JobTotalsInBothStrategies) {
  struct Case {
    std::vector<std::string> slots;
    uint64_t jobs;
    uint64_t plug_steps;
  };
  // Jobs: 2 shared + 4 per slot. Plug steps: a set-up and a tear-down per
  // slot (psu, se) and for the run (dmm).
  const std::vector<Case> cases = {{{}, 2, 2}, {{"A"}, 6, 4}, {{"A", "B", "C"}, 14, 8}};
  for (const Case& c : cases) {
    for (bool slot_first : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.slots.size() << " slots, slot_first " << slot_first);
      shell::RecordingAppHandle app(".", ".");
      OrchestratorState s(2);
      auto plan = plan_run(s, every_stage(), c.slots, slot_first, "/d");
      ASSERT_TRUE(plan);
      EXPECT_EQ(all_jobs(s).size(), c.jobs);
      EXPECT_EQ(s.total_job_count, c.jobs + c.plug_steps);
      EXPECT_EQ(plan->total_expected_jobs, c.jobs + c.plug_steps);
      // Running the whole plan finishes every counted job but the plug steps.
      waves(s);
      // The plug steps are counted but are not jobs in the queue, so completed stays below the
      // total by exactly their number.
      EXPECT_EQ(s.completed_job_count, c.jobs);
      EXPECT_EQ(s.total_job_count, c.jobs + c.plug_steps);
    }
  }
}

TEST(PlanRun, SlotFirstCancellationCancelsParkedSlotsAndKeepsTeardown) {
  OrchestratorState s = planned(every_stage(), {"A", "B", "C"}, true);
  uint64_t total = s.total_job_count;
  // Popped before the cancellation, so the set-up is already running when the other jobs are
  // cancelled.
  std::optional<Job> setup = s.pop_ready_job();
  ASSERT_TRUE(setup);
  ASSERT_EQ(label(*setup), "SHARED:sa");

  // The shared set-up failed: every slot's set-up and main jobs go.
  std::vector<Job> cancelled = s.cancel_all_jobs("Setup procedure failed");
  // The running set-up is not among the cancelled jobs and has to be completed here, since the
  // teardown jobs still depend on it.
  s.complete_job_with_info(setup->id, *setup, job::JobResult{});
  // Nine jobs: three for each slot, whether queued or parked. The slot teardowns are left out.
  EXPECT_EQ(labels(cancelled), (Labels{"A:se", "A:m1", "A:m2", "B:se", "B:m1", "B:m2", "C:se", "C:m1", "C:m2"}));
  EXPECT_FALSE(s.stopping);
  // The teardowns become ready although the Main jobs they depend on were cancelled. Slots B and C
  // still arrive one at a time through the hand-over.
  EXPECT_EQ(waves(s), (std::vector<Labels>{{"A:te"}, {"B:te"}, {"C:te"}, {"SHARED:ta"}}));
  // Every planned job is accounted for once; only the plug steps remain.
  EXPECT_EQ(s.completed_job_count, 14u);
  EXPECT_EQ(s.total_job_count, total);
  // Of 22 counted, 9 cancelled and 5 completed jobs make 14, which leaves the 8 plug steps.
  EXPECT_EQ(total - s.completed_job_count, plug_steps(every_stage(), 3));
}

TEST(PlanRun, PlannedPhasesAndDeclaredDependencies) {
  ProcedureDefinition p;
  PhaseDefinition off = phase("off");
  off.enabled = false;
  PhaseDefinition skipped = phase("skipped");
  skipped.result = "skip";
  PhaseDefinition capital = phase("capital");
  // The match with "skip" is exact, so this phase is planned although it differs by just one
  // capital letter.
  capital.result = "Skip";
  p.setup = {phase("shared", Scope::All), off};
  // `early` names a later phase, a shared phase and an unknown one; `late`
  // names an earlier phase of its own slot; `wide` is a main phase with
  // scope all, still one job per slot.
  p.main = {phase("early", std::nullopt, {"late", "shared", "nothing"}), skipped, capital,
            phase("late", std::nullopt, {"early"}), phase("wide", Scope::All)};

  OrchestratorState s = planned(p, {"A", "B"}, false);
  EXPECT_EQ(labels(s.queue), (Labels{"SHARED:shared", "A:early", "B:early", "A:capital", "B:capital", "A:late",
                                     "B:late", "A:wide", "B:wide"}));
  std::map<std::string, Labels> deps = dependency_labels(s);
  // When A:early is made, A:late does not exist yet and "nothing" never will, so both names drop
  // out. The shared phase is both declared and wired, yet appears once.
  EXPECT_EQ(deps.at("A:early"), (Labels{"SHARED:shared"}));
  // The name resolves within the job's own slot: B:early, not A:early.
  EXPECT_EQ(deps.at("B:late"), (Labels{"B:early", "SHARED:shared"}));
}

TEST(PlanRun, StopOnFirstFailureAndConsistencyWarnings) {
  struct Case {
    const char* name;
    std::optional<FirstFailureAction> on_first_failure;  // none: no execution section
    bool stop;
    size_t warnings;
  };
  // Without an execution section the run still stops on the first failure, but there are no
  // settings to check, so the conflict goes unreported. Continue agrees with then.fail and gives
  // no warning.
  const std::vector<Case> cases = {{"no execution section", std::nullopt, true, 0},
                                   {"stop", FirstFailureAction::Stop, true, 1},
                                   {"continue", FirstFailureAction::Continue, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcedureDefinition p = every_stage();
    // Continuing after a failed phase contradicts a global stop, which is the conflict that the
    // "stop" case expects to be reported.
    procedure::schema::ThenConfig then;
    then.fail = procedure::schema::PhaseNextAction::Continue;
    p.main[0].then = then;
    p.main[0].enabled = false;  // disabled phases are still checked
    if (c.on_first_failure) {
      p.execution = ExecutionConfig{};
      p.execution->on_first_failure = *c.on_first_failure;
    }
    ::zr::log::CaptureSink logs;
    OrchestratorState s(1);
    ASSERT_TRUE(plan_run(s, p, std::vector<std::string>{"A"}, false, "/d"));
    EXPECT_EQ(s.stop_on_first_failure, c.stop);
    std::vector<std::string> info = logs.messages(::zr::log::Level::Info);
    bool logged = std::find(info.begin(), info.end(),
                            "on_first_failure is set to STOP - test will stop on first phase failure") != info.end();
    EXPECT_EQ(logged, c.stop);
    std::vector<std::string> warn = logs.messages(::zr::log::Level::Warn);
    ASSERT_EQ(warn.size(), c.warnings);
    if (c.warnings) {
      EXPECT_EQ(warn[0],
                "Configuration warning: Phase 'Phase m1': on_first_failure is 'stop' but then.fail is 'continue'. "
                "Explicit then.fail will override global setting.");
    }
  }
}

TEST(PlanRun, JobLimit) {
  // Operator-only phases keep the 10000 jobs cheap.
  auto procedure_with = [](size_t phases) {
    ProcedureDefinition p;
    p.execution = ExecutionConfig{};
    // Set to Continue so that a refused call can be seen to turn the flag from true to false.
    p.execution->on_first_failure = FirstFailureAction::Continue;
    for (size_t i = 0; i < phases; ++i) {
      PhaseDefinition ph;
      ph.key = "p" + std::to_string(i);
      ph.name = ph.key;
      p.main.push_back(ph);
    }
    p.main[0].enabled = false;  // counts all the same
    p.main[1].result = "skip";
    return p;
  };
  std::vector<std::string> slots;
  for (int i = 0; i < 100; ++i) slots.push_back("slot" + std::to_string(i));

  OrchestratorState ok(1);
  EXPECT_TRUE(plan_run(ok, procedure_with(100), slots, false, "/d"));
  // The limit check sees 100 x 100 = 10000, which is just allowed, while two of the phases are not
  // planned: 98 x 100 = 9800 jobs are queued.
  EXPECT_EQ(ok.queue.size(), 9800u);

  OrchestratorState over(1);
  // Starts as true, so the false expected below can come only from the refused call, which sees
  // 101 x 100 = 10100.
  over.stop_on_first_failure = true;
  auto refused = plan_run(over, procedure_with(101), slots, false, "/d");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Job queue size limit exceeded (10000)");
  EXPECT_TRUE(over.queue.empty());
  EXPECT_EQ(over.total_job_count, 0u);
  EXPECT_FALSE(over.stop_on_first_failure);  // set before the limit is checked

  // Jobs already queued count too; a procedure without phases always passes.
  OrchestratorState busy(1);
  // One queued job lifts the same 10000 to 10001, one over the limit.
  busy.queue.emplace_back();
  EXPECT_FALSE(plan_run(busy, procedure_with(100), slots, false, "/d"));
  std::vector<std::string> many(20000, "s");
  // The number makes each slot id different; equal ids would be reduced to a single slot. 20000
  // slots times 0 phases is still 0.
  for (size_t i = 0; i < many.size(); ++i) many[i] += std::to_string(i);
  OrchestratorState empty(1);
  EXPECT_TRUE(plan_run(empty, ProcedureDefinition{}, many, true, "/d"));
}

TEST(PlugSteps, CountsOnlyStepsAJobCanCallFor) {
  struct Case {
    const char* name;
    std::vector<PlugDefinition> plugs;
    std::vector<PhaseDefinition> setup, main;
    size_t slots;
    uint64_t steps;
  };
  // With three slots, psu alone gives a set-up and a tear-down per slot, 3 + 3 = 6, and dmm alone
  // gives 1 + 1 = 2 for the run. In the last case psu adds nothing, because no slot job exists to
  // call for it.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, {phase("m")}, 3, 0},
      {"slot set-up phase", {}, {phase("se")}, {phase("m")}, 3, 3},
      {"shared set-up phase", {}, {phase("sa", Scope::All)}, {}, 3, 1},
      {"plug of scope each", {plug("psu", Scope::Each)}, {}, {phase("m")}, 3, 6},
      {"plug of scope all", {plug("dmm", Scope::All)}, {}, {phase("m")}, 3, 2},
      {"both plugs and set-ups",
       {plug("dmm", Scope::All), plug("psu", Scope::Each)},
       {phase("sa", Scope::All), phase("se")},
       {},
       2,
       6},
      {"plugs but no phases", {plug("dmm", Scope::All), plug("psu", Scope::Each)}, {}, {}, 3, 0},
      {"plugs, main phases, no slots", {plug("dmm", Scope::All), plug("psu", Scope::Each)}, {}, {phase("m")}, 0, 0},
      {"plugs, shared phase only",
       {plug("dmm", Scope::All), plug("psu", Scope::Each)},
       {phase("sa", Scope::All)},
       {},
       3,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcedureDefinition p;
    p.plugs = c.plugs;
    p.setup = c.setup;
    p.main = c.main;
    EXPECT_EQ(plug_steps(p, c.slots), c.steps);
  }
  // The Main phase still makes slot jobs, so the 0 shows that a disabled SetupEach phase brings no
  // set-up steps.
  ProcedureDefinition disabled;
  disabled.setup = {phase("se")};
  disabled.setup[0].enabled = false;
  disabled.main = {phase("m")};
  EXPECT_EQ(plug_steps(disabled, 3), 0u);
}

TEST(PlugScopeMap, EachIsTrueLaterKeyWins) {
  ProcedureDefinition p;
  // The last entry repeats "dmm" with the other scope, so the result has two keys and dmm turns
  // from false to true.
  p.plugs = {plug("dmm", Scope::All), plug("psu", Scope::Each), plug("dmm", Scope::Each)};
  auto scopes = plug_scope_map(p);
  EXPECT_EQ(scopes.size(), 2u);
  EXPECT_TRUE(scopes.at("dmm"));
  EXPECT_TRUE(scopes.at("psu"));
}

TEST(ExecutionPlanEvent, GoldenJson) {
  ProcedureDefinition p = every_stage();
  // A second plug of scope each lengthens plugs_each but not the step count, since steps are
  // counted per slot and not per plug.
  p.plugs.push_back(plug("scope", Scope::Each));
  PhaseDefinition off = phase("off");
  // Must be missing from the phases in the JSON below, and adds no jobs to the total.
  off.enabled = false;
  p.main.push_back(off);

  OrchestratorState s(2);
  auto plan = plan_run(s, p, std::vector<std::string>{"slot_1", "slot_2"}, false, "/d");
  ASSERT_TRUE(plan);
  shell::RecordingAppHandle app(".", ".");
  emit_execution_plan(&app, *plan);
  // Without an app handle nothing is sent, so the recorder must hold exactly one event.
  emit_execution_plan(nullptr, *plan);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "execution-plan-event");
  // Compared as exact text, so the order of the fields matters too. The total of 16 is 2 + 4 x 2 =
  // 10 jobs plus 2 + 2 + 1 + 1 = 6 plug steps.
  EXPECT_EQ(events[0].json,
            R"({"phases":[)"
            R"({"phase_key":"sa","phase_name":"Phase sa","stage_scope":"SetupAll"},)"
            R"({"phase_key":"se","phase_name":"Phase se","stage_scope":"SetupEach"},)"
            R"({"phase_key":"m1","phase_name":"Phase m1","stage_scope":"Main"},)"
            R"({"phase_key":"m2","phase_name":"Phase m2","stage_scope":"Main"},)"
            R"({"phase_key":"te","phase_name":"Phase te","stage_scope":"TeardownEach"},)"
            R"({"phase_key":"ta","phase_name":"Phase ta","stage_scope":"TeardownAll"}],)"
            R"("plugs_all":[{"plug_key":"dmm","plug_name":"dmm plug","scope":"all"}],)"
            R"("plugs_each":[{"plug_key":"psu","plug_name":"psu plug","scope":"each"},)"
            R"({"plug_key":"scope","plug_name":"scope plug","scope":"each"}],)"
            R"("slots":["slot_1","slot_2"],"total_expected_jobs":16})");

  // A failing shell is not the planner's problem.
  app.fail_emits("gone");
  // There is no result to check; the test passes if the call returns normally.
  emit_execution_plan(&app, *plan);
}

}  // namespace
}  // namespace zr::execution::orchestrator::planning
