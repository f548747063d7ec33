// Whole runs with real workers, real plugs and the real uv: a planned run
// executed by execute_all() and ended by shutdown(), as the command line
// and the desktop run it. Retries, `then` actions, set-up failures, a
// phase-triggered stop, time-outs and crashes with worker replacement, both
// strategies with several slots, a shared phase; a graceful stop with its
// teardown, kills during a phase and during the teardown, and stops and
// kills at random moments. After every test no process of the run is left.
//
// ZR_STOP_KILL_ROUNDS sets the number of random stop/kill rounds (20 by
// default; the labelled target `stop_kill_soak` runs 200).
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <shared_mutex>
#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include <fmt/format.h>
#include <fmt/ranges.h>
#include "doc/json.h"
#include "eventually.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/orchestrator/testdata/uv_folder_test.h"
#include "execution/worker/testdata/worker_test_support.h"
#include "proc_probe.h"
#include "process/program_path.h"
#include "shell/recording_app_handle.h"
#include "test_dir.h"

namespace zr::execution::orchestrator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using job::Outcome;
using procedure::schema::FirstFailureAction;
using procedure::schema::PhaseDefinition;
using procedure::schema::PhaseNextAction;
using procedure::schema::ProcedureDefinition;
using procedure::schema::Scope;
using worker::test_support::kSecret;
using worker::test_support::kSourceDir;

const fs::path kTestData = kSourceDir / "src/execution/orchestrator/testdata";

PhaseDefinition phase(std::string key, std::string callable, std::optional<Scope> scope = std::nullopt) {
  PhaseDefinition p;
  p.key = key;
  p.name = key;
  p.scope = scope;
  p.python = procedure::schema::PythonSpec{"run_phases:" + callable};
  return p;
}

procedure::schema::PlugDefinition meter(Scope scope, std::string python = "run_plugs:Meter") {
  procedure::schema::PlugDefinition plug;
  plug.key = "meter";
  plug.name = "Meter";
  plug.scope = scope;
  plug.python = procedure::schema::PythonSpec{std::move(python)};
  return plug;
}

std::chrono::milliseconds duration_of(const job::JobResult& r) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(r.completed_at - r.started_at);
}

ProcedureDefinition procedure_of(std::vector<PhaseDefinition> setup, std::vector<PhaseDefinition> main,
                                 std::vector<PhaseDefinition> teardown,
                                 FirstFailureAction on_first_failure = FirstFailureAction::Stop) {
  ProcedureDefinition p;
  p.name = "Run fixture";
  p.setup = std::move(setup);
  p.main = std::move(main);
  p.teardown = std::move(teardown);
  procedure::schema::ExecutionConfig e;
  e.on_first_failure = on_first_failure;
  p.execution = e;
  return p;
}

// The member `key` of a JSON object, or null.
const doc::Node* member(const doc::Node& n, std::string_view key) {
  for (const doc::MapEntry& e : n.entries)
    if (e.first.text == key) return &e.second;
  return nullptr;
}

std::string text_of(const doc::Node& n, std::string_view key) {
  const doc::Node* m = member(n, key);
  return m && m->kind == doc::Kind::String ? m->text : "<none>";
}

// What one run left: the final statistics, the results by phase and
// slot, the reports written, the phase order.
struct RunRecord {
  Result<events::ExecutionStats> stats = std::unexpected(std::string("not run"));
  // "<slot or <shared>>/<phase key>" -> results of its attempts, by retry count.
  std::map<std::string, std::vector<job::JobResult>> attempts;
  size_t result_count = 0;
  // Slot id -> the report's JSON.
  std::map<std::string, doc::Node> reports;
  std::vector<std::string> order;
  double seconds = 0;

  const job::JobResult& final_of(const std::string& key) const {
    const std::vector<job::JobResult>& a = attempts.at(key);
    return a.back();
  }
};

// One row of a table of readings: the phase sets the reading its name
// gives (run_phases.py READINGS), `validator` judges it, and the attempt
// ends with `outcome`.
struct ReadingCase {
  const char* reading;
  procedure::schema::ValidatorSpec validator;
  Outcome outcome;
};

// One procedure folder prepared by the real uv for the whole suite; every
// run gets a fresh reports folder of its own.
class RunTest : public test_support::UvFolderTest {
 protected:
  static void SetUpTestSuite() {
    UvFolderTest::SetUpTestSuite();
    fs::copy_file(kTestData / "run_phases.py", dir_->path() / "run_phases.py");
    fs::copy_file(kTestData / "run_plugs.py", dir_->path() / "run_plugs.py");
  }
  void SetUp() override {
    UvFolderTest::SetUp();
    if (HasFatalFailure()) return;
    fs::remove(dir_->path() / "order.log");
  }
  void TearDown() override {
    EXPECT_TRUE(test::eventually([] { return test::own_children().empty(); })) << "a child outlived its run";
  }

  // Runs `p` on `slots` with `workers` workers. `during` (when given) runs
  // on a thread of its own while the run executes, with the orchestrator's
  // shared parts.
  RunRecord run(ProcedureDefinition p, std::vector<std::string> slots, size_t workers, bool slot_first = false,
                std::function<void(Orchestrator&)> during = {}, const planning::UnitInfos& units = {}) {
    RunRecord rec;
    fs::remove(dir_->path() / "order.log");
    test::TempDir reports_home;
    Orchestrator o = Orchestrator::create(workers, dir_->path().string(), "exec", "run", std::move(p), kSecret);
    o.app_handle = &app_;
    // As the command line and the desktop start a run: the plugs of its
    // first set-ups start beside the workers.
    if (plugs_ahead_) o.expected_layout = RunLayout{slots, slot_first};
    const auto t0 = Clock::now();
    Status<> init = o.initialize();
    EXPECT_TRUE(init) << init.error();
    Status<> reports = o.initialize_report_managers(reports_home.path() / "procedure.yaml", slots, units);
    EXPECT_TRUE(reports) << reports.error();
    Status<> submitted = o.submit_procedure(slots, units, slot_first);
    EXPECT_TRUE(submitted) << submitted.error();
    std::thread side;
    if (during) side = std::thread([&] { during(o); });
    rec.stats = o.execute_all(&app_);
    (void)o.shutdown(&app_);
    if (side.joinable()) side.join();
    rec.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    {
      std::shared_lock lock(o.state->mutex);
      const state::OrchestratorState& s = o.state->value;
      rec.result_count = s.results.size();
      for (const auto& [id, result] : s.results) {
        auto info = s.job_info.find(id);
        if (info == s.job_info.end()) continue;
        const std::string key = info->second.slot_id.value_or("<shared>") + "/" + info->second.phase_key;
        rec.attempts[key].push_back(result);
      }
      for (auto& [key, list] : rec.attempts)
        std::sort(list.begin(), list.end(),
                  [](const job::JobResult& a, const job::JobResult& b) { return a.retry_count < b.retry_count; });
    }
    for (const auto& entry : fs::recursive_directory_iterator(reports_home.path())) {
      if (entry.path().filename() != "report.json") continue;
      std::ifstream in(entry.path());
      std::stringstream ss;
      ss << in.rdbuf();
      doc::Node report = doc::parse_json(ss.str()).value();
      // A report names its slot through its slot's phases.
      std::string slot = entry.path().parent_path().filename().string();
      if (const doc::Node* phases = member(report, "phases")) {
        for (const doc::Node& p : phases->items) {
          const std::string s = text_of(p, "slot_id");
          if (s.rfind("SLOT_", 0) == 0) {
            slot = s;
            break;
          }
        }
      }
      rec.reports[slot] = std::move(report);
    }
    std::ifstream order(dir_->path() / "order.log");
    for (std::string line; std::getline(order, line);) rec.order.push_back(line);
    return rec;
  }

  // Waits until some worker runs a job of `phase_key`.
  static bool wait_running(Orchestrator& o, const std::string& phase_key) {
    return test::eventually([&] {
      std::shared_lock lock(o.state->mutex);
      const state::OrchestratorState& s = o.state->value;
      for (const std::optional<Uuid>& job : s.worker_tracker.worker_jobs()) {
        if (!job) continue;
        auto info = s.job_info.find(*job);
        if (info != s.job_info.end() && info->second.phase_key == phase_key) return true;
      }
      return false;
    });
  }

  static void request_stop(Orchestrator& o) {
    std::unique_lock lock(o.state->mutex);
    o.state->value.stopping = true;
  }

  // Runs one phase "<reading>_<row>" per case on one slot and checks each
  // attempt's outcome.
  RunRecord judge_readings(const std::vector<ReadingCase>& cases);

  size_t events_named(std::string_view name) const {
    size_t n = 0;
    for (const auto& e : app_.events()) n += e.name == name;
    return n;
  }

  shell::RecordingAppHandle app_{kSourceDir, kSourceDir};
  bool plugs_ahead_ = true;
};

std::string report_phase_outcomes(const doc::Node& report) {
  std::string out;
  const doc::Node* phases = member(report, "phases");
  if (!phases) return out;
  for (const doc::Node& p : phases->items) out += text_of(p, "name") + "=" + text_of(p, "outcome") + " ";
  return out;
}

// Both strategies, two slots on two workers, a shared set-up and teardown:
// every job passes once, each slot gets its report with the shared phases,
// and slot-first runs the first slot's main phases before the second's.
TEST_F(RunTest, BothStrategiesRunEverySlotAndWriteOneReportPerSlot) {
  for (bool slot_first : {false, true}) {
    SCOPED_TRACE(slot_first ? "slot_first" : "phase_first");
    const size_t complete_before = events_named("execution-complete-event");
    const size_t jobs_before = events_named("job-complete-event-wrapper");
    RunRecord r = run(procedure_of({phase("init", "record", Scope::All)}, {phase("a", "measure"), phase("b", "record")},
                                   {phase("fin", "record", Scope::All)}),
                      {"SLOT_1", "SLOT_2"}, 2, slot_first);
    ASSERT_TRUE(r.stats) << r.stats.error();
    EXPECT_EQ(r.stats->run_outcome, Outcome::Pass);
    EXPECT_EQ(r.stats->completed_jobs, r.stats->total_jobs);
    EXPECT_EQ(r.result_count, 6u);
    EXPECT_EQ(r.attempts.at("SLOT_1/a").back().measurements.size(), 1u);
    ASSERT_EQ(r.reports.size(), 2u);
    for (const char* slot : {"SLOT_1", "SLOT_2"}) {
      const doc::Node& report = r.reports.at(slot);
      EXPECT_EQ(text_of(report, "outcome"), "pass") << slot;
      EXPECT_EQ(member(report, "phases")->items.size(), 4u) << report_phase_outcomes(report);
    }
    ASSERT_EQ(r.order.size(), 6u);
    EXPECT_EQ(r.order.front(), "<shared> init 0");
    EXPECT_EQ(r.order.back(), "<shared> fin 0");
    if (slot_first) {
      // A slot's main phases run side by side; the next slot waits for them.
      EXPECT_EQ(std::set<std::string>(r.order.begin() + 1, r.order.begin() + 3),
                (std::set<std::string>{"SLOT_1 a 0", "SLOT_1 b 0"}));
      EXPECT_EQ(std::set<std::string>(r.order.begin() + 3, r.order.begin() + 5),
                (std::set<std::string>{"SLOT_2 a 0", "SLOT_2 b 0"}));
    }
    EXPECT_EQ(events_named("execution-complete-event") - complete_before, 1u);
    EXPECT_EQ(events_named("job-complete-event-wrapper") - jobs_before, 6u);
  }
}

// Retries: at once (passes on its third attempt), after a delay, and a
// phase that keeps asking beyond its budget (fails with the limit text).
TEST_F(RunTest, RetriesRunAtOnceOrAfterTheirDelayWithinTheBudget) {
  PhaseDefinition twice = phase("twice", "retry_twice");
  PhaseDefinition delayed = phase("delayed", "retry_twice");
  delayed.retry = procedure::schema::RetryConfig{.limit = 3, .delay = 150};
  PhaseDefinition greedy = phase("greedy", "always_retry");
  greedy.retry = procedure::schema::RetryConfig{.limit = 1, .delay = std::nullopt};
  greedy.then.emplace();
  greedy.then->fail = PhaseNextAction::Continue;
  PhaseDefinition after = phase("after", "record");
  after.depends_on = {"delayed"};
  RunRecord r = run(procedure_of({}, {twice, delayed, greedy, after}, {}), {"SLOT_1"}, 1);
  ASSERT_TRUE(r.stats) << r.stats.error();
  ASSERT_EQ(r.attempts.at("SLOT_1/twice").size(), 3u);
  EXPECT_EQ(r.final_of("SLOT_1/twice").outcome, Outcome::Pass);
  ASSERT_EQ(r.attempts.at("SLOT_1/delayed").size(), 3u);
  EXPECT_EQ(r.final_of("SLOT_1/delayed").outcome, Outcome::Pass);
  ASSERT_EQ(r.attempts.at("SLOT_1/greedy").size(), 2u);
  EXPECT_EQ(r.final_of("SLOT_1/greedy").outcome, Outcome::Fail);
  ASSERT_EQ(r.attempts.at("SLOT_1/after").size(), 1u);
  EXPECT_EQ(r.final_of("SLOT_1/after").outcome, Outcome::Pass);
  // The dependent ran after the delayed phase's last attempt.
  auto pos = [&](const std::string& line) { return std::find(r.order.begin(), r.order.end(), line) - r.order.begin(); };
  EXPECT_LT(pos("SLOT_1 delayed 2"), pos("SLOT_1 after 0"));
  EXPECT_EQ(r.stats->run_outcome, Outcome::Fail);
  EXPECT_EQ(r.stats->completed_jobs, r.stats->total_jobs);
}

// `then` decides: a failure that continues lets the next phase run; the
// default after a failure stops the run (the rest is skipped, teardown
// still runs).
TEST_F(RunTest, ThenActionsAndTheFirstFailureRule) {
  PhaseDefinition tolerated = phase("tolerated", "fails");
  tolerated.then.emplace();
  tolerated.then->fail = PhaseNextAction::Continue;
  RunRecord r = run(procedure_of({}, {tolerated, phase("fatal", "fails"), phase("never", "record")},
                                 {phase("fin", "record")}),
                    {"SLOT_1"}, 1);
  ASSERT_TRUE(r.stats) << r.stats.error();
  EXPECT_EQ(r.final_of("SLOT_1/tolerated").outcome, Outcome::Fail);
  EXPECT_EQ(r.final_of("SLOT_1/fatal").next_action, PhaseNextAction::Stop);
  EXPECT_EQ(r.final_of("SLOT_1/never").outcome, Outcome::Skip);
  EXPECT_EQ(r.final_of("SLOT_1/fin").outcome, Outcome::Pass);
  // The failure that stopped the run is what the run and its report say.
  EXPECT_EQ(r.stats->run_outcome, Outcome::Fail);
  EXPECT_EQ(text_of(r.reports.at("SLOT_1"), "outcome"), "fail");
}

// A per-slot set-up that fails in one slot (on_first_failure: continue)
// skips that slot's main phases but runs its teardown; the other slot
// runs through. A main phase returning STOP stops the whole run.
TEST_F(RunTest, SetUpFailureSkipsToTeardownAndAStopPhaseStopsTheRun) {
  {
    RunRecord r = run(procedure_of({phase("prep", "fails_in_slot_1")}, {phase("m", "record")}, {phase("fin", "record")},
                                   FirstFailureAction::Continue),
                      {"SLOT_1", "SLOT_2"}, 2);
    ASSERT_TRUE(r.stats) << r.stats.error();
    EXPECT_EQ(r.final_of("SLOT_1/prep").outcome, Outcome::Fail);
    EXPECT_EQ(r.final_of("SLOT_1/m").outcome, Outcome::Skip);
    EXPECT_EQ(r.final_of("SLOT_1/fin").outcome, Outcome::Pass);
    EXPECT_EQ(r.final_of("SLOT_2/m").outcome, Outcome::Pass);
    EXPECT_EQ(text_of(r.reports.at("SLOT_1"), "outcome"), "fail");
    EXPECT_EQ(text_of(r.reports.at("SLOT_2"), "outcome"), "pass");
    EXPECT_EQ(r.stats->completed_jobs, r.stats->total_jobs);
  }
  {
    RunRecord r = run(procedure_of({}, {phase("halt", "stop"), phase("later", "record")}, {phase("fin", "record")}),
                      {"SLOT_1"}, 1);
    ASSERT_TRUE(r.stats) << r.stats.error();
    EXPECT_EQ(r.final_of("SLOT_1/halt").outcome, Outcome::Stop);
    EXPECT_EQ(r.final_of("SLOT_1/later").outcome, Outcome::Skip);
    EXPECT_EQ(r.final_of("SLOT_1/fin").outcome, Outcome::Pass);
    EXPECT_EQ(r.stats->run_outcome, Outcome::Stop);
  }
}

// A time-out ends the attempt, replaces its worker and the run goes on on
// the new worker; a crashed worker is replaced and the retry passes.
TEST_F(RunTest, TimedOutAndCrashedWorkersAreReplaced) {
  PhaseDefinition slow = phase("slow", "sleeps");
  slow.timeout = 400;
  slow.then.emplace();
  slow.then->timeout = PhaseNextAction::Continue;
  PhaseDefinition crash = phase("crash", "crash_once");
  crash.then.emplace();
  crash.then->error = PhaseNextAction::Retry;
  RunRecord r = run(procedure_of({}, {slow, phase("next", "record"), crash}, {}), {"SLOT_1"}, 1);
  ASSERT_TRUE(r.stats) << r.stats.error();
  const job::JobResult& timed_out = r.final_of("SLOT_1/slow");
  EXPECT_EQ(timed_out.outcome, Outcome::Timeout);
  EXPECT_EQ(timed_out.timed_out_after, 400u);
  // Its real span, from its start to the time-out that ended it.
  EXPECT_GE(duration_of(timed_out), 400ms);
  EXPECT_EQ(r.final_of("SLOT_1/next").outcome, Outcome::Pass);
  ASSERT_EQ(r.attempts.at("SLOT_1/crash").size(), 2u);
  EXPECT_EQ(r.attempts.at("SLOT_1/crash")[0].outcome, Outcome::Error);
  EXPECT_NE(r.attempts.at("SLOT_1/crash")[0].error.value_or("").find("Connection closed"), std::string::npos)
      << r.attempts.at("SLOT_1/crash")[0].error.value_or("");
  EXPECT_EQ(r.final_of("SLOT_1/crash").outcome, Outcome::Pass);
  EXPECT_EQ(r.stats->run_outcome, Outcome::Timeout);
  EXPECT_LT(r.seconds, 20.0);
}

// A graceful stop during a phase: the running phase ends (as stopped),
// nothing new starts, the teardown still runs on fresh workers and uses
// its plug, and the report holds every job.
TEST_F(RunTest, AStopDuringAPhaseStillRunsTheTeardownWithItsPlug) {
  PhaseDefinition fin = phase("fin", "reads_meter");
  ProcedureDefinition p = procedure_of({}, {phase("long", "short_sleep"), phase("later", "record")}, {fin});
  p.main[0].depends_on = {};
  p.main[1].depends_on = {"long"};
  p.plugs.push_back(meter(Scope::Each));
  RunRecord r = run(std::move(p), {"SLOT_1"}, 1, false, [](Orchestrator& o) {
    ASSERT_TRUE(wait_running(o, "long"));
    request_stop(o);
  });
  ASSERT_TRUE(r.stats) << r.stats.error();
  EXPECT_EQ(r.final_of("SLOT_1/long").outcome, Outcome::Stop);
  EXPECT_EQ(r.final_of("SLOT_1/later").outcome, Outcome::Skip);
  const job::JobResult& teardown = r.final_of("SLOT_1/fin");
  EXPECT_EQ(teardown.outcome, Outcome::Pass) << teardown.error.value_or("");
  ASSERT_EQ(teardown.measurements.size(), 1u);
  EXPECT_LT(r.seconds, 25.0);
  const std::string phases = report_phase_outcomes(r.reports.at("SLOT_1"));
  EXPECT_NE(phases.find("fin=pass"), std::string::npos) << phases;
  EXPECT_NE(phases.find("long="), std::string::npos) << phases;
  for (const auto& [key, attempts] : r.attempts) EXPECT_EQ(attempts.size(), 1u) << key;
  // The stop's teardown ran: the run still reads "stop", in its figures
  // and in its report.
  EXPECT_EQ(r.stats->run_outcome, Outcome::Stop);
  EXPECT_EQ(text_of(r.reports.at("SLOT_1"), "outcome"), "stop");
}

// A slot's plugs go down beside the run: while SLOT_1's plug takes its
// time to clean up, SLOT_2's next phases still start, and the run's end
// waits for both tear-downs (their pseudo-jobs counted, no plug left).
TEST_F(RunTest, ASlotsPlugTearDownDoesNotHoldUpTheOtherSlots) {
  fs::remove(dir_->path() / "times.log");
  fs::remove(dir_->path() / "cleanup_times.log");
  std::vector<PhaseDefinition> main;
  for (int i = 1; i <= 8; ++i) {
    main.push_back(phase(fmt::format("m{}", i), "paced"));
    main.back().depends_on = {};
    if (i > 1) main.back().depends_on = {fmt::format("m{}", i - 1)};
  }
  ProcedureDefinition p = procedure_of({}, std::move(main), {phase("fin", "reads_meter")});
  p.plugs.push_back(meter(Scope::Each, "run_plugs:SlowCleanupMeter"));
  RunRecord r = run(std::move(p), {"SLOT_1", "SLOT_2"}, 2);
  ASSERT_TRUE(r.stats) << r.stats.error();
  EXPECT_EQ(r.stats->run_outcome, Outcome::Pass);
  EXPECT_EQ(r.stats->completed_jobs, r.stats->total_jobs);
  EXPECT_EQ(r.final_of("SLOT_2/fin").outcome, Outcome::Pass);

  std::vector<std::pair<double, double>> cleanups;
  {
    std::ifstream in(dir_->path() / "cleanup_times.log");
    for (double a, b; in >> a >> b;) cleanups.emplace_back(a, b);
  }
  ASSERT_EQ(cleanups.size(), 2u) << "both slots' plugs were cleaned up before the run ended";
  std::sort(cleanups.begin(), cleanups.end());
  const auto [from, to] = cleanups.front();
  size_t inside = 0;
  std::string starts;
  std::ifstream times(dir_->path() / "times.log");
  for (std::string slot; times >> slot;) {
    double t = 0;
    times >> t;
    if (slot != "SLOT_2") continue;
    starts += fmt::format(" {:.2f}", t - from);
    inside += t > from && t < to;
  }
  EXPECT_GE(inside, 2u) << "SLOT_2's phase starts, seconds after SLOT_1's clean-up began (it took "
                        << (to - from) << " s):" << starts;
}

// A stop while a retry waits out its delay: the retry is closed once, the
// teardown runs, and the run reads "stop" in its report.
TEST_F(RunTest, AStopDuringADelayedRetryIsAStoppedRun) {
  PhaseDefinition twice = phase("twice", "retry_twice");
  twice.retry = procedure::schema::RetryConfig{.limit = 3, .delay = 3000};
  RunRecord r = run(procedure_of({}, {twice}, {phase("fin", "record")}), {"SLOT_1"}, 1, false, [](Orchestrator& o) {
    EXPECT_TRUE(test::eventually([&] {
      std::shared_lock lock(o.state->mutex);
      return !o.state->value.pending_delayed_retries.empty();
    }));
    request_stop(o);
  });
  ASSERT_TRUE(r.stats) << r.stats.error();
  ASSERT_EQ(r.attempts.at("SLOT_1/twice").size(), 2u);
  EXPECT_EQ(r.final_of("SLOT_1/twice").outcome, Outcome::Skip);
  EXPECT_EQ(r.final_of("SLOT_1/fin").outcome, Outcome::Pass);
  EXPECT_EQ(r.stats->run_outcome, Outcome::Stop);
  EXPECT_EQ(text_of(r.reports.at("SLOT_1"), "outcome"), "stop");
}

// A plug whose set-up fails, and one whose reference does not resolve:
// the job that needed it ends with the set-up's text (in the report too),
// the slot's teardown runs at once, and nothing claims the plug was made.
// A plug that reads a file by a relative path finds it in the procedure
// folder, wherever the back end runs.
TEST_F(RunTest, PlugSetUpFailuresCloseTheirJobAndPlugsStartInTheProcedureFolder) {
  struct Case {
    std::string python;
    std::string error_part;
  } cases[] = {
      {"run_plugs:BrokenMeter", "no meter on the bus"},
      {"run_plugs.py:Meter", "Python file not found: " + (dir_->path() / "run_plugs/py.py").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.python);
    ::zr::log::CaptureSink sink;
    ProcedureDefinition p = procedure_of({}, {phase("m", "reads_meter")}, {phase("fin", "record")});
    p.plugs.push_back(meter(Scope::Each, c.python));
    RunRecord r = run(std::move(p), {"SLOT_1"}, 1);
    ASSERT_TRUE(r.stats) << r.stats.error();
    const job::JobResult& m = r.final_of("SLOT_1/m");
    EXPECT_EQ(m.outcome, Outcome::Error);
    EXPECT_NE(m.error.value_or("").find(c.error_part), std::string::npos) << m.error.value_or("");
    const job::JobResult& fin = r.final_of("SLOT_1/fin");
    EXPECT_EQ(fin.outcome, Outcome::Pass) << fin.error.value_or("");
    const std::string phases = report_phase_outcomes(r.reports.at("SLOT_1"));
    EXPECT_NE(phases.find("m=error"), std::string::npos) << phases;
    EXPECT_EQ(r.stats->run_outcome, Outcome::Error);
    for (const std::string& line : sink.messages(::zr::log::Level::Info))
      EXPECT_EQ(line.find("Successfully created each-slot plugs"), std::string::npos) << line;
  }
  {
    std::ofstream(dir_->path() / "meter_calibration.txt") << "2.5\n";
    ProcedureDefinition p = procedure_of({}, {phase("m", "reads_meter")}, {});
    p.plugs.push_back(meter(Scope::Each, "run_plugs:FileMeter"));
    RunRecord r = run(std::move(p), {"SLOT_1"}, 1);
    ASSERT_TRUE(r.stats) << r.stats.error();
    const job::JobResult& m = r.final_of("SLOT_1/m");
    ASSERT_EQ(m.outcome, Outcome::Pass) << m.error.value_or("");
    ASSERT_EQ(m.measurements.size(), 1u);
    EXPECT_EQ(m.measurements[0].value.to_raw_json().as_f64(), 2.5);
  }
}

// A slot without a unit gets none in its jobs (never another slot's),
// beside a slot with one.
TEST_F(RunTest, ASlotWithoutAUnitGetsNoUnitInItsJobs) {
  types::UnitInfo unit;
  unit.serial_number = "SN-1";
  unit.status = "active";
  RunRecord r = run(procedure_of({}, {phase("u", "records_unit")}, {}), {"SLOT_1", "SLOT_2"}, 2, false, {},
                    planning::UnitInfos{{"SLOT_1", unit}});
  ASSERT_TRUE(r.stats) << r.stats.error();
  EXPECT_EQ(std::set<std::string>(r.order.begin(), r.order.end()),
            (std::set<std::string>{"SLOT_1 unit SN-1", "SLOT_2 unit None"}));
}

// on_first_failure stop: one slot fails while the other's main phase is
// still queued. The slot never tested reads "stop", not "pass"; a phase
// that returns SKIP itself still passes.
TEST_F(RunTest, ASlotTheRunCancelledIsNeverReportedAsPassed) {
  RunRecord r = run(procedure_of({}, {phase("m", "fails_in_slot_1")}, {phase("fin", "record")}),
                    {"SLOT_1", "SLOT_2"}, 1);
  ASSERT_TRUE(r.stats) << r.stats.error();
  EXPECT_EQ(r.final_of("SLOT_1/m").outcome, Outcome::Fail);
  EXPECT_EQ(r.final_of("SLOT_2/m").outcome, Outcome::Skip);
  EXPECT_TRUE(r.final_of("SLOT_2/m").cancelled_by_run);
  EXPECT_EQ(text_of(r.reports.at("SLOT_2"), "outcome"), "stop");
  EXPECT_EQ(r.stats->slot_outcomes.at("SLOT_2"), Outcome::Stop);
  EXPECT_EQ(text_of(r.reports.at("SLOT_1"), "outcome"), "fail");
  EXPECT_EQ(r.stats->slot_outcomes.at("SLOT_1"), Outcome::Fail);
  EXPECT_EQ(r.stats->run_outcome, Outcome::Fail);

  RunRecord own = run(procedure_of({}, {phase("s", "skips")}, {}), {"SLOT_1"}, 1);
  ASSERT_TRUE(own.stats) << own.stats.error();
  EXPECT_EQ(own.final_of("SLOT_1/s").outcome, Outcome::Skip);
  EXPECT_EQ(own.stats->run_outcome, Outcome::Pass);
}

// A declared limit "v <= 4" on `p`.
PhaseDefinition with_limit(PhaseDefinition p) {
  procedure::schema::MeasurementSpec v;
  v.key = "v";
  v.name = "V";
  v.unit = "V";
  procedure::schema::ValidatorSpec at_most;
  at_most.operator_ = "<=";
  at_most.expected_value = procedure::schema::ValidatorExpectedValue{4.0};
  v.validators = std::vector{at_most};
  p.measurements.push_back(v);
  return p;
}

// on_first_failure stop, two slots: SLOT_1's board fails its limits, or
// times out, and so stops the run. Its slot, its report and the run read
// what happened to the board ("fail", "timeout"), not "stop"; the other
// slot reads "stop" when the run cancelled its next phase, "pass" when it
// had nothing left to run.
TEST_F(RunTest, ABoardThatFailsItsLimitsOrTimesOutIsReportedSoWhenItStopsTheRun) {
  struct Case {
    const char* name;
    PhaseDefinition board;
    size_t workers;
    bool later_phase;
    Outcome slot_1;
    Outcome slot_2;
    const char* summary;
  };
  PhaseDefinition slow = phase("m", "sleeps_in_slot_1");
  slow.timeout = 400;
  const Case cases[] = {
      {"limits, the other slot cancelled", with_limit(phase("m", "measure_limit")), 1, true, Outcome::Fail,
       Outcome::Stop, "Run FAILED: "},
      {"limits, the other slot through", with_limit(phase("m", "measure_limit")), 2, false, Outcome::Fail,
       Outcome::Pass, "Run FAILED: "},
      {"time-out, the other slot cancelled", slow, 1, true, Outcome::Timeout, Outcome::Stop, "Run TIMEOUT: "},
      {"time-out, the other slot through", slow, 2, false, Outcome::Timeout, Outcome::Pass, "Run TIMEOUT: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::zr::log::CaptureSink sink;
    std::vector<PhaseDefinition> main{c.board};
    if (c.later_phase) main.push_back(phase("later", "record"));
    RunRecord r = run(procedure_of({}, main, {phase("fin", "record")}), {"SLOT_1", "SLOT_2"}, c.workers);
    ASSERT_TRUE(r.stats) << r.stats.error();
    EXPECT_EQ(r.final_of("SLOT_1/m").next_action, PhaseNextAction::Stop);
    EXPECT_EQ(r.final_of("SLOT_1/m").outcome, c.slot_1);
    EXPECT_EQ(r.stats->slot_outcomes.at("SLOT_1"), c.slot_1);
    EXPECT_EQ(r.stats->slot_outcomes.at("SLOT_2"), c.slot_2);
    EXPECT_EQ(r.stats->run_outcome, c.slot_1);
    EXPECT_EQ(text_of(r.reports.at("SLOT_1"), "outcome"), job::to_string(c.slot_1));
    EXPECT_EQ(text_of(r.reports.at("SLOT_2"), "outcome"), job::to_string(c.slot_2));
    const std::vector<std::string> lines = sink.messages(::zr::log::Level::Info);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(c.summary); }))
        << c.summary;
  }
}

// on_first_failure stop, two slots on two workers, both boards outside
// their limits in the same phase: the first to finish stops the run, and
// the second, which ends while the run is stopping, still reads "fail" in
// its result, its slot and its report (its next action is stop too). The
// rounds take turns at which slot ends second, with and without a
// teardown still to run, until each slot has been second in both.
TEST_F(RunTest, BothBoardsThatFailTheirLimitsReadFailWhicheverEndsSecond) {
  for (bool teardown : {false, true}) {
    SCOPED_TRACE(teardown ? "with a teardown" : "without a teardown");
    std::set<std::string> second_seen;
    for (int round = 0; round < 8 && second_seen.size() < 2; ++round) {
      const std::string late = round % 2 == 0 ? "SLOT_1" : "SLOT_2";
      SCOPED_TRACE(late + " meant to end second");
      std::ofstream(dir_->path() / "late_slot.txt") << late << "\n";
      std::vector<PhaseDefinition> fin;
      if (teardown) fin.push_back(phase("fin", "record"));
      RunRecord r = run(procedure_of({}, {with_limit(phase("m", "over_limit_in_turn"))}, fin), {"SLOT_1", "SLOT_2"},
                        2);
      ASSERT_TRUE(r.stats) << r.stats.error();
      std::vector<std::string> ends;
      for (const std::string& line : r.order)
        if (line.ends_with(" ends")) ends.push_back(line.substr(0, line.size() - 5));
      ASSERT_EQ(ends.size(), 2u) << fmt::format("{}", fmt::join(r.order, " | "));
      second_seen.insert(ends.back());
      for (const char* slot : {"SLOT_1", "SLOT_2"}) {
        SCOPED_TRACE(slot);
        const job::JobResult& m = r.final_of(std::string(slot) + "/m");
        EXPECT_EQ(m.outcome, Outcome::Fail);
        EXPECT_EQ(m.next_action, PhaseNextAction::Stop);
        EXPECT_EQ(r.stats->slot_outcomes.at(slot), Outcome::Fail);
        EXPECT_EQ(text_of(r.reports.at(slot), "outcome"), "fail");
      }
      EXPECT_EQ(r.stats->run_outcome, Outcome::Fail);
      if (teardown) {
        for (const char* slot : {"SLOT_1", "SLOT_2"})
          EXPECT_EQ(r.final_of(std::string(slot) + "/fin").outcome, Outcome::Pass) << slot;
      }
    }
    EXPECT_EQ(second_seen, (std::set<std::string>{"SLOT_1", "SLOT_2"}));
  }
}

// A phase per case, each declaring `v` and going on after a failure, so
// one run judges a whole table.
PhaseDefinition judged_phase(std::string key, std::string callable, procedure::schema::MeasurementSpec v) {
  PhaseDefinition p = phase(std::move(key), std::move(callable));
  p.measurements.push_back(std::move(v));
  p.then.emplace();
  p.then->fail = PhaseNextAction::Continue;
  return p;
}

// "v" with `validators`.
PhaseDefinition judged_phase(std::string key, std::string callable,
                             std::vector<procedure::schema::ValidatorSpec> validators) {
  procedure::schema::MeasurementSpec v;
  v.key = "v";
  v.name = "V";
  v.validators = std::move(validators);
  return judged_phase(std::move(key), std::move(callable), std::move(v));
}

// A measurement declared in JSON, with the key "v".
procedure::schema::MeasurementSpec declared_v(std::string_view json) {
  serde::Ctx c(doc::Format::Json);
  serde::DResult<procedure::schema::MeasurementSpec> spec =
      procedure::schema::MeasurementSpec::read_json(c, doc::parse_json(json).value());
  EXPECT_TRUE(spec) << json;
  procedure::schema::MeasurementSpec v = spec ? std::move(*spec) : procedure::schema::MeasurementSpec{};
  v.key = "v";
  return v;
}

procedure::schema::ValidatorSpec limit(std::string op, procedure::schema::ValidatorExpectedValue expected) {
  procedure::schema::ValidatorSpec v;
  v.operator_ = std::move(op);
  v.expected_value = std::move(expected);
  return v;
}

RunRecord RunTest::judge_readings(const std::vector<ReadingCase>& cases) {
  std::vector<PhaseDefinition> main;
  for (size_t i = 0; i < cases.size(); ++i)
    main.push_back(judged_phase(fmt::format("{}_{}", cases[i].reading, i), "sets_reading", {cases[i].validator}));
  RunRecord r = run(procedure_of({}, main, {}), {"SLOT_1"}, 1);
  [&] { ASSERT_TRUE(r.stats) << r.stats.error(); }();
  if (!r.stats) return r;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string key = fmt::format("{}_{}", cases[i].reading, i);
    EXPECT_EQ(r.final_of("SLOT_1/" + key).outcome, cases[i].outcome)
        << key << " " << cases[i].validator.operator_.value_or("");
  }
  return r;
}

// Non-finite readings reach the back end as what was measured and are
// compared so: infinities by sign, NaN equal to nothing (itself and null
// included). A non-finite reading fails every ordering limit. The report
// writes them as null, as before.
TEST_F(RunTest, NonFiniteReadingsAreComparedAsMeasured) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RunRecord r = judge_readings({
      {"pos_inf", limit("==", {inf}), Outcome::Pass},
      {"neg_inf", limit("==", {inf}), Outcome::Fail},
      {"neg_inf", limit("==", {-inf}), Outcome::Pass},
      {"neg_inf", limit("!=", {inf}), Outcome::Pass},
      {"pos_inf", limit("!=", {inf}), Outcome::Fail},
      {"pos_inf", limit("==", {5.0}), Outcome::Fail},
      {"nan", limit("==", {nan}), Outcome::Fail},
      {"nan", limit("==", {inf}), Outcome::Fail},
      {"nan", limit("==", {5.0}), Outcome::Fail},
      {"nan", limit("!=", {nan}), Outcome::Pass},
      {"pos_inf", limit("in", {std::vector<double>{1.0, inf}}), Outcome::Pass},
      {"neg_inf", limit("in", {std::vector<double>{1.0, inf}}), Outcome::Fail},
      {"pos_inf", limit("<=", {4.0}), Outcome::Fail},
      {"neg_inf", limit("<=", {4.0}), Outcome::Fail},
      {"neg_inf", limit(">=", {4.0}), Outcome::Fail},
      {"five", limit("==", {5.0}), Outcome::Pass},
  });
  if (HasFatalFailure()) return;
  // The report keeps writing a non-finite reading as null.
  for (const doc::Node& p : member(r.reports.at("SLOT_1"), "phases")->items) {
    if (text_of(p, "name") != "pos_inf_0") continue;
    const doc::Node* value = member(member(p, "measurements")->items.at(0), "value");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(doc::write_json(*value), R"({"Numeric":null})");
  }
}

// A limit that could not judge the reading the phase set fails the
// attempt, and keeps UNSET in the report: None or a text against a number,
// a number against a pattern, a limit that is not a finite number or is a
// quoted text, a pattern that does not compile, an unknown operator.
TEST_F(RunTest, ALimitThatCouldNotJudgeItsReadingFailsItsPhase) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  RunRecord r = judge_readings({
      {"five", limit("<=", {6.0}), Outcome::Pass},
      {"none", limit("<=", {6.0}), Outcome::Fail},
      {"text", limit(">=", {3.0}), Outcome::Fail},
      {"five", limit("matches", {std::string("^5")}), Outcome::Fail},
      {"five", limit("<=", {inf}), Outcome::Fail},
      {"five", limit(">=", {-inf}), Outcome::Fail},
      {"five", limit("<", {nan}), Outcome::Fail},
      {"five", limit("<=", {std::string("6")}), Outcome::Fail},
      {"text", limit("matches", {std::string("(")}), Outcome::Fail},
      {"text", limit("matches", {std::string("^3\\.3$")}), Outcome::Pass},
      {"five", limit("=", {5.0}), Outcome::Fail},
  });
  if (HasFatalFailure()) return;
  // The report keeps the verdict the limit gave: UNSET.
  for (const doc::Node& p : member(r.reports.at("SLOT_1"), "phases")->items) {
    if (text_of(p, "name") != "none_1") continue;
    EXPECT_EQ(text_of(p, "outcome"), "fail");
    const doc::Node& v = member(member(p, "measurements")->items.at(0), "validators")->items.at(0);
    EXPECT_EQ(text_of(v, "outcome"), "UNSET");
  }
}

// Multi-dimensional readings pass only what their limits judged: a
// declaration whose only limits sit on an axis or an aggregation and that
// the phase never set, an aggregation with limits and no value (not
// reported, or a series without points), x and y series of different
// lengths (which the phase's log names), and a limit over a series that
// holds a non-finite point all fail the attempt. Such a series is still
// read as a series, and the report writes its point as null.
TEST_F(RunTest, MultiDimensionalReadingsPassOnlyWhatTheirLimitsJudged) {
  const std::string max_limit = R"([{"type": "max", "validators": [{"operator": "<=", "expected_value": -40}]}])";
  const std::string on_series = R"({"name": "V", "x_axis": {}, "y_axis": [{"key": "amp", "aggregations": )" +
                                max_limit + "}]}";
  struct Case {
    const char* key;
    const char* callable;
    std::string declared;
    Outcome outcome;
  } cases[] = {
      {"spectrum_0", "sets_reading", on_series, Outcome::Pass},
      {"spectrum_high_1", "sets_reading", on_series, Outcome::Fail},
      {"never_set_2", "record", on_series, Outcome::Fail},
      {"never_set_3", "record", R"({"name": "V", "x_axis": {"validators": [{"operator": "==", "expected_value": []}]}})",
       Outcome::Fail},
      {"never_set_4", "record", R"({"name": "V", "aggregations": )" + max_limit + "}", Outcome::Fail},
      {"never_set_5", "record", R"({"name": "V", "x_axis": {}, "y_axis": [{"key": "amp"}]})", Outcome::Pass},
      {"no_max_6", "sets_reading", on_series, Outcome::Fail},
      {"max_without_value_7", "sets_reading", on_series, Outcome::Fail},
      {"empty_series_8", "sets_reading", on_series, Outcome::Fail},
      {"short_series_9", "sets_reading", on_series, Outcome::Fail},
      {"short_text_series_10", "sets_reading", R"({"name": "V", "x_axis": {}})", Outcome::Fail},
      {"nan_point_11", "sets_reading", on_series, Outcome::Fail},
      {"inf_x_12", "sets_reading",
       R"({"name": "V", "x_axis": {"validators": [{"operator": "!=", "expected_value": []}]}, "y_axis": [{"key": "amp"}]})",
       Outcome::Fail},
      {"nan_point_13", "sets_reading", R"({"name": "V", "x_axis": {}, "y_axis": [{"key": "amp"}]})", Outcome::Pass},
  };
  std::vector<PhaseDefinition> main;
  for (const Case& c : cases) main.push_back(judged_phase(c.key, c.callable, declared_v(c.declared)));
  RunRecord r = run(procedure_of({}, main, {}), {"SLOT_1"}, 1);
  ASSERT_TRUE(r.stats) << r.stats.error();
  for (const Case& c : cases)
    EXPECT_EQ(r.final_of(std::string("SLOT_1/") + c.key).outcome, c.outcome) << c.key << " declared " << c.declared;

  // The report says what failed: the aggregation without a value reads FAIL.
  const job::JobResult& no_value = r.final_of("SLOT_1/max_without_value_7");
  ASSERT_EQ(no_value.measurements.size(), 1u);
  const auto& md = std::get<measurements::MultiDimensionalSpec>(no_value.measurements[0].value.value);
  ASSERT_EQ(md.y_axis.size(), 1u);
  ASSERT_TRUE(md.y_axis[0].aggregations);
  EXPECT_EQ(md.y_axis[0].aggregations->at(0).outcome, procedure::schema::ValidatorOutcome::Fail);

  // A series with a NaN point is read as one; the report writes the point
  // as null.
  EXPECT_EQ(r.final_of("SLOT_1/nan_point_13").measurements.at(0).value.kind(),
            measurements::MeasurementValue::Kind::MultiDimensional);
  for (const doc::Node& p : member(r.reports.at("SLOT_1"), "phases")->items) {
    if (text_of(p, "name") != "nan_point_11") continue;
    const std::string value = doc::write_json(*member(member(p, "measurements")->items.at(0), "value"));
    EXPECT_TRUE(value.starts_with(R"({"MultiDimensional":)")) << value;
    EXPECT_NE(value.find(R"("data":[-50.0,null,-52.0])"), std::string::npos) << value;
  }

  // The phase's log names the measurement and both lengths.
  for (const auto& [key, lengths] : {std::pair{"SLOT_1/short_series_9", "x axis 3, y series 'amp' 2"},
                                     std::pair{"SLOT_1/short_text_series_10", "x axis 2, y series 'amp' 1"}}) {
    const std::vector<log::LogEntry>& logs = r.final_of(key).logs;
    EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const log::LogEntry& e) {
      return e.level == "ERROR" && e.message.find("'v'") != std::string::npos &&
             e.message.find(lengths) != std::string::npos;
    })) << key;
  }
}

// A phase that declares a limited measurement and never sets it (a typo in
// its key) fails, and its report lists the measurement without a value,
// its limit "UNSET". A later phase's previous results do not gain the key.
// A phase that returns SKIP keeps its skip.
TEST_F(RunTest, ALimitNeverMeasuredFailsItsPhaseAndIsListedUnset) {
  PhaseDefinition typo = with_limit(phase("typo", "sets_another_key"));
  typo.then.emplace();
  typo.then->fail = PhaseNextAction::Continue;
  RunRecord r = run(procedure_of({}, {typo, with_limit(phase("skipped", "skips")), phase("after", "records_previous")},
                                 {}),
                    {"SLOT_1"}, 1);
  ASSERT_TRUE(r.stats) << r.stats.error();
  const job::JobResult& failed = r.final_of("SLOT_1/typo");
  EXPECT_EQ(failed.outcome, Outcome::Fail);
  EXPECT_EQ(failed.phase_result, job::PhaseResult::Continue);
  EXPECT_EQ(failed.unmeasured, std::vector<std::string>{"v"});
  ASSERT_EQ(failed.measurements.size(), 2u);
  EXPECT_EQ(failed.measurements[0].name, "vv");
  EXPECT_EQ(failed.measurements[1].name, "v");
  EXPECT_EQ(failed.measurements[1].value, measurements::MeasurementValue::null());
  EXPECT_EQ(r.stats->run_outcome, Outcome::Fail);

  const doc::Node& report = r.reports.at("SLOT_1");
  EXPECT_EQ(text_of(report, "outcome"), "fail");
  const doc::Node* listed = nullptr;
  for (const doc::Node& p : member(report, "phases")->items) {
    if (text_of(p, "name") != "typo") continue;
    EXPECT_EQ(text_of(p, "outcome"), "fail");
    for (const doc::Node& m : member(p, "measurements")->items)
      if (text_of(m, "name") == "v") listed = &m;
  }
  ASSERT_NE(listed, nullptr) << report_phase_outcomes(report);
  EXPECT_EQ(text_of(*listed, "value"), "Null");
  EXPECT_EQ(text_of(*listed, "unit"), "V");
  ASSERT_EQ(member(*listed, "validators")->items.size(), 1u);
  EXPECT_EQ(text_of(member(*listed, "validators")->items[0], "outcome"), "UNSET");

  for (const char* line : {"SLOT_1 previous typo duration_ms,outcome,vv", "SLOT_1 previous skipped duration_ms,outcome"})
    EXPECT_NE(std::find(r.order.begin(), r.order.end(), line), r.order.end())
        << line << " in " << fmt::format("{}", fmt::join(r.order, " | "));
}

// A kill during a phase and a kill during a stop's teardown: everything
// ends at once, every job has exactly one result, nothing survives.
TEST_F(RunTest, KillsDuringAPhaseAndDuringTheTeardownLeaveNothingBehind) {
  {
    RunRecord r = run(procedure_of({}, {phase("long", "sleeps"), phase("later", "record")}, {phase("fin", "record")}),
                      {"SLOT_1", "SLOT_2"}, 2, false, [](Orchestrator& o) {
                        ASSERT_TRUE(wait_running(o, "long"));
                        // Handed to its worker is not yet started: give the
                        // phase time to begin before the kill lands.
                        std::this_thread::sleep_for(100ms);
                        Orchestrator::force_kill_immediate(o.state, o.workers, o.resource_manager, nullptr);
                      });
    ASSERT_TRUE(r.stats) << r.stats.error();
    // Closed by the kill, or by its own end when the killed worker's call
    // failed first: an error either way, and only one.
    EXPECT_TRUE(r.final_of("SLOT_1/long").error.has_value());
    // The killed attempt spans from its start to the kill.
    EXPECT_GT(duration_of(r.final_of("SLOT_1/long")), 0ms);
    EXPECT_EQ(r.final_of("SLOT_1/fin").outcome, Outcome::Skip);
    for (const auto& [key, attempts] : r.attempts) EXPECT_EQ(attempts.size(), 1u) << key;
    EXPECT_EQ(r.reports.size(), 2u);
    EXPECT_LT(r.seconds, 15.0);
  }
  {
    std::atomic<bool> killed{false};
    // A stop lets the running phase end; the kill comes while the
    // teardown phase runs on the stop's own workers.
    RunRecord r = run(procedure_of({}, {phase("first", "short_sleep")}, {phase("fin", "sleeps")}), {"SLOT_1"}, 1,
                      false, [&](Orchestrator& o) {
                        ASSERT_TRUE(wait_running(o, "first"));
                        auto state = o.state;
                        auto workers = o.workers;
                        auto rm = o.resource_manager;
                        request_stop(o);
                        ASSERT_TRUE(wait_running(o, "fin"));
                        Orchestrator::force_kill_immediate(state, workers, rm, nullptr);
                        killed = true;
                      });
    ASSERT_TRUE(r.stats) << r.stats.error();
    EXPECT_TRUE(killed);
    EXPECT_TRUE(r.final_of("SLOT_1/fin").error.has_value());
    for (const auto& [key, attempts] : r.attempts) EXPECT_EQ(attempts.size(), 1u) << key;
    EXPECT_LT(r.seconds, 20.0);
  }
}

// The plug records of the set-ups and the plug events of a run, each
// port as "<port>".
struct PlugSetUpRecord {
  std::vector<std::string> lines;
  std::vector<std::string> events;
  bool operator==(const PlugSetUpRecord&) const = default;
};

std::string without_ports(std::string text) {
  for (size_t at = text.find("port "); at != std::string::npos; at = text.find("port ", at + 1)) {
    size_t end = at + 5;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end > at + 5) text.replace(at + 5, end - at - 5, "<port>");
  }
  return text;
}

// The events from the `from`th on.
PlugSetUpRecord plug_set_ups(const zr::log::CaptureSink& sink, const shell::RecordingAppHandle& app, size_t from) {
  PlugSetUpRecord out;
  for (const auto& r : sink.records()) {
    if (r.level > zr::log::Level::Info || r.target.find("plug") == std::string::npos) continue;
    if (r.message.find("Stop") != std::string::npos || r.message.find("Destroy") != std::string::npos) continue;
    out.lines.push_back(without_ports(r.message));
  }
  const std::vector<shell::RecordingAppHandle::Event> events = app.events();
  for (size_t i = from; i < events.size(); ++i) {
    const auto& e = events[i];
    if (e.name.starts_with("plug-") && e.json.find("\"teardown\"") == std::string::npos) out.events.push_back(e.json);
  }
  return out;
}

ProcedureDefinition with_two_plugs() {
  ProcedureDefinition p = procedure_of({phase("power", "record", Scope::All)}, {phase("read", "reads_meter")}, {});
  p.plugs.push_back(meter(Scope::Each));
  procedure::schema::PlugDefinition supply = meter(Scope::All);
  supply.key = "supply";
  supply.name = "Supply";
  p.plugs.push_back(supply);
  return p;
}

// The plugs of the first set-ups (the shared supply before the first job,
// each slot's meter before its first job) are up by the time the workers
// are, and the run logs and emits of them exactly what it does when they
// start at their set-ups.
TEST_F(RunTest, ThePlugsOfTheFirstSetUpsStartBesideTheWorkersAndAreSeenAsBefore) {
  {
    Orchestrator o = Orchestrator::create(2, dir_->path().string(), "exec", "run", with_two_plugs(), kSecret);
    o.expected_layout = RunLayout{{"SLOT_1", "SLOT_2"}, false};
    Status<> init = o.initialize();
    ASSERT_TRUE(init) << init.error();
    EXPECT_EQ(o.resource_manager->manager->plug_service_manager()->held_keys(),
              (std::vector<plugs::InstanceKey>{plugs::InstanceKey::each("meter", "SLOT_1"),
                                               plugs::InstanceKey::each("meter", "SLOT_2"),
                                               plugs::InstanceKey::all("supply")}));
    EXPECT_TRUE(o.resource_manager->manager->plug_service_manager()->service_keys().empty());
    (void)o.shutdown(nullptr);
  }
  std::map<bool, PlugSetUpRecord> seen;
  for (bool ahead : {true, false}) {
    plugs_ahead_ = ahead;
    const size_t from = app_.events().size();
    zr::log::CaptureSink sink;
    RunRecord r = run(with_two_plugs(), {"SLOT_1", "SLOT_2"}, 2);
    ASSERT_TRUE(r.stats) << r.stats.error();
    EXPECT_EQ(r.stats->run_outcome, Outcome::Pass);
    EXPECT_EQ(r.final_of("SLOT_2/read").measurements.size(), 1u);
    seen[ahead] = plug_set_ups(sink, app_, from);
  }
  EXPECT_EQ(seen[true].lines, seen[false].lines);
  EXPECT_EQ(seen[true].events, seen[false].events);
  EXPECT_EQ(seen[true].lines.size(), 18u);
}

// A run that ends before its first set-up (the command line's refusal of a
// blank slot, a failed submission, a kill): the plugs started ahead end
// without a trace, after their clean-up unless the run was killed.
TEST_F(RunTest, PlugsStartedAheadThatNoSetUpTakesOverEndUnseen) {
  for (bool killed : {false, true}) {
    fs::remove(dir_->path() / "cleanup_times.log");
    const size_t from = app_.events().size();
    zr::log::CaptureSink sink;
    ProcedureDefinition p = procedure_of({}, {phase("read", "reads_meter")}, {});
    p.plugs.push_back(meter(Scope::Each, "run_plugs:SlowCleanupMeter"));
    Orchestrator o = Orchestrator::create(1, dir_->path().string(), "exec", "run", std::move(p), kSecret);
    o.app_handle = &app_;
    o.expected_layout = RunLayout{{"SLOT_1"}, false};
    Status<> init = o.initialize();
    ASSERT_TRUE(init) << init.error();
    ASSERT_EQ(o.resource_manager->manager->plug_service_manager()->held_keys().size(), 1u);
    if (killed) {
      std::unique_lock lock(o.state->mutex);
      o.state->value.force_kill = true;
    }
    (void)o.shutdown(&app_);
    EXPECT_TRUE(o.resource_manager->manager->plug_service_manager()->held_keys().empty());
    size_t cleanups = 0;
    std::ifstream in(dir_->path() / "cleanup_times.log");
    for (std::string line; std::getline(in, line);) ++cleanups;
    EXPECT_EQ(cleanups, killed ? 0u : 1u) << killed;
    const PlugSetUpRecord seen = plug_set_ups(sink, app_, from);
    for (const std::string& line : seen.lines) EXPECT_EQ(line.find("meter"), std::string::npos) << line;
    EXPECT_EQ(seen.events, std::vector<std::string>{}) << killed;
  }
}

// Stops and kills at random moments of a run with several short phases,
// a retry and a teardown: the run always ends, every planned job has
// exactly one final result, and no process is left.
TEST_F(RunTest, StopsAndKillsAtRandomMomentsNeverHangOrLeak) {
  const char* env = std::getenv("ZR_STOP_KILL_ROUNDS");
  const int rounds = env ? std::atoi(env) : 20;
  std::mt19937 rng(std::random_device{}());
  PhaseDefinition twice = phase("twice", "retry_twice");
  twice.retry = procedure::schema::RetryConfig{.limit = 3, .delay = 50};
  for (int round = 0; round < rounds; ++round) {
    const int delay_ms = std::uniform_int_distribution<int>(0, 1500)(rng);
    const bool kill = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    SCOPED_TRACE(fmt::format("round {}: {} after {} ms", round, kill ? "kill" : "stop", delay_ms));
    RunRecord r = run(procedure_of({phase("init", "short_sleep", Scope::All)},
                                   {phase("a", "short_sleep"), twice, phase("b", "short_sleep")},
                                   {phase("fin", "short_sleep")}),
                      {"SLOT_1", "SLOT_2"}, 2, false, [&](Orchestrator& o) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                        if (kill)
                          Orchestrator::force_kill_immediate(o.state, o.workers, o.resource_manager, nullptr);
                        else
                          request_stop(o);
                      });
    ASSERT_TRUE(r.stats) << r.stats.error();
    EXPECT_LT(r.seconds, 40.0);
    // One final attempt per planned job: 1 shared + 3 per slot + 1 teardown per slot.
    EXPECT_EQ(r.attempts.size(), 9u);
    for (const auto& [key, attempts] : r.attempts) {
      std::set<uint64_t> counts;
      for (const job::JobResult& a : attempts) EXPECT_TRUE(counts.insert(a.retry_count).second) << key;
    }
    (void)::zr::test::eventually([&] { return test::own_children().empty(); });
    ASSERT_TRUE(test::own_children().empty()) << "a child outlived the run";
  }
  // Each attempt's final record went out once: no attempt has two
  // job-complete records, nor one and the record of a stop or kill.
  std::map<std::string, int> finals;
  for (const auto& e : app_.events()) {
    if (e.name != "job-complete-event-wrapper" && e.name != "job-progress-event") continue;
    doc::Node payload = doc::parse_json(e.json).value();
    if (e.name == "job-complete-event-wrapper") {
      ++finals[text_of(payload, "job_id")];
      continue;
    }
    const std::string error = text_of(payload, "error");
    if (error == "Force killed by user" || error == "Execution stopped by user") ++finals[text_of(payload, "job_id")];
  }
  for (const auto& [id, n] : finals) EXPECT_LE(n, 1) << id;
}

}  // namespace
}  // namespace zr::execution::orchestrator
