// Whole runs through execute_all with real workers over a procedure
// folder prepared by the real uv (testdata/phases.py): both strategies
// with two slots and two workers, a shared phase, dependencies, a retry
// (at once and after a delay), a phase that stops the run, and a graceful
// stop whose teardown (and the all-slots plug it needs) the shutdown
// handles.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include "eventually.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/orchestrator/testdata/uv_folder_test.h"
#include "proc_probe.h"
#include "process/program_path.h"
#include "shell/recording_app_handle.h"
#include "test_dir.h"

namespace zr::execution::orchestrator {
namespace {

namespace fs = std::filesystem;
using procedure::schema::PhaseDefinition;
using procedure::schema::ProcedureDefinition;
using procedure::schema::Scope;
using test_support::phase;

const fs::path kSourceDir = ZR_SOURCE_DIR;
constexpr const char* kSecret = "run-loop-test-secret-7a1e";
constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::scheduling";

// A plug shared by all slots (testdata/plugs.py), set up before the
// first SetupAll phase.
procedure::schema::PlugDefinition shared_plug() {
  procedure::schema::PlugDefinition plug;
  plug.key = "psu";
  plug.name = "Power supply";
  plug.scope = Scope::All;
  plug.python = procedure::schema::PythonSpec{"plugs:Psu"};
  return plug;
}


// One line of runlog.txt.
struct Entry {
  std::string phase;
  std::string slot;
  int attempt = 0;
  std::string event;
  double at = 0;
};

std::vector<Entry> read_log(const fs::path& file) {
  std::vector<Entry> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '|')) parts.push_back(part);
    if (parts.size() != 5) continue;
    out.push_back({parts[0], parts[1], std::stoi(parts[2]), parts[3], std::stod(parts[4])});
  }
  return out;
}

// The time of the first (or last) `event` of `phase` in `slot`; -1 when none.
double first_at(const std::vector<Entry>& log, std::string_view phase, std::string_view slot, std::string_view event) {
  for (const Entry& e : log)
    if (e.phase == phase && e.slot == slot && e.event == event) return e.at;
  return -1;
}
double last_at(const std::vector<Entry>& log, std::string_view phase, std::string_view slot, std::string_view event) {
  double at = -1;
  for (const Entry& e : log)
    if (e.phase == phase && e.slot == slot && e.event == event) at = e.at;
  return at;
}
size_t count(const std::vector<Entry>& log, std::string_view phase, std::string_view event) {
  return static_cast<size_t>(
      std::count_if(log.begin(), log.end(), [&](const Entry& e) { return e.phase == phase && e.event == event; }));
}

class RunLoopEndToEnd : public test_support::UvFolderTest {
 protected:
  void SetUp() override {
    UvFolderTest::SetUp();
    if (HasFatalFailure()) return;
    std::ifstream in(kSourceDir / "src/execution/orchestrator/scheduling/testdata/phases.py", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    dir_->write("phases.py", ss.str());
    dir_->write("plugs.py", "class Psu:\n    pass\n");
    fs::remove(dir_->path() / "runlog.txt");
    std::ofstream(dir_->path() / "procedure.yaml") << "name: fixture\n";
  }
  void TearDown() override { EXPECT_TRUE(test::children_of(::getpid()).empty()) << "a child outlived its test"; }

  // Plans and runs `procedure` for slots A and B on two workers; the
  // workers and job tasks are stopped before it returns.
  Result<events::ExecutionStats> run(ProcedureDefinition procedure, bool slot_first, Orchestrator** out = nullptr) {
    orchestrator_ = std::make_unique<Orchestrator>(
        Orchestrator::create(2, dir_->path().string(), "exec", "run", std::move(procedure), kSecret));
    Orchestrator& o = *orchestrator_;
    o.app_handle = &app_;
    if (out) *out = &o;
    const std::vector<std::string> slots = {"A", "B"};
    Status<> init = o.initialize();
    EXPECT_TRUE(init) << init.error();
    EXPECT_TRUE(o.initialize_report_managers(dir_->path() / "procedure.yaml", slots, {}));
    EXPECT_TRUE(o.submit_procedure(slots, {}, slot_first));
    Result<events::ExecutionStats> stats = o.execute_all(&app_);
    o.job_tasks->stop_all();
    o.job_tasks->join_all();
    std::vector<std::shared_ptr<worker::Worker>> list;
    {
      std::shared_lock lock(o.workers->mutex);
      list = o.workers->workers;
    }
    for (const auto& w : list) w->shutdown();
    return stats;
  }

  std::vector<Entry> log() const { return read_log(dir_->path() / "runlog.txt"); }

  shell::RecordingAppHandle app_{kSourceDir, kSourceDir};
  std::unique_ptr<Orchestrator> orchestrator_;
};

TEST_F(RunLoopEndToEnd, BothStrategiesTwoSlotsTwoWorkers) {
  for (bool slot_first : {false, true}) {
    SCOPED_TRACE(slot_first ? "slot first" : "parallel");
    fs::remove(dir_->path() / "runlog.txt");
    ::zr::log::CaptureSink sink;
    ProcedureDefinition p;
    p.name = "fixture";
    p.plugs = {shared_plug()};
    p.setup = {phase("prepare", "step", Scope::All)};
    p.main = {phase("measure", "step"), phase("check", "step", std::nullopt, {"measure"})};
    p.teardown = {phase("finish", "step", Scope::Each), phase("close", "step", Scope::All)};
    Result<events::ExecutionStats> stats = run(p, slot_first);
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_FALSE(orchestrator_->resource_manager->manager->has_all_scope_plugs()) << "torn down at the end";
    EXPECT_EQ(stats->run_outcome, job::Outcome::Pass);
    EXPECT_EQ(stats->completed_jobs, stats->total_jobs);

    const std::vector<Entry> l = log();
    EXPECT_EQ(count(l, "prepare", "end"), 1u);
    EXPECT_EQ(count(l, "close", "end"), 1u);
    for (const char* slot : {"A", "B"}) {
      SCOPED_TRACE(slot);
      // The shared set-up first, then measure, then check (its dependency),
      // then the slot's teardown; the shared teardown last of all.
      ASSERT_GT(first_at(l, "measure", slot, "start"), 0);
      EXPECT_GE(first_at(l, "measure", slot, "start"), last_at(l, "prepare", "<shared>", "end"));
      EXPECT_GE(first_at(l, "check", slot, "start"), last_at(l, "measure", slot, "end"));
      EXPECT_GE(first_at(l, "finish", slot, "start"), last_at(l, "check", slot, "end"));
      EXPECT_GE(first_at(l, "close", "<shared>", "start"), last_at(l, "finish", slot, "end"));
    }
    if (slot_first) {
      EXPECT_GE(first_at(l, "measure", "B", "start"), last_at(l, "finish", "A", "end"));
    }

    std::vector<std::string> info;
    for (const auto& r : sink.records())
      if (r.target == kTarget && r.level == ::zr::log::Level::Info) info.push_back(r.message);
    EXPECT_NE(std::find(info.begin(), info.end(), fmt::format("Run PASSED: {} jobs processed", stats->total_jobs)),
              info.end());
    EXPECT_EQ(app_.events().back().name, "execution-complete-event");
  }
}

// With a delay, the retry waits it out as a delayed retry, which keeps
// the run alive although nothing is queued or running meanwhile.
TEST_F(RunLoopEndToEnd, ARetriedPhasePassesOnItsSecondAttempt) {
  for (std::optional<uint64_t> delay : {std::optional<uint64_t>(), std::optional<uint64_t>(300)}) {
    SCOPED_TRACE(delay ? "delayed" : "at once");
    fs::remove(dir_->path() / "runlog.txt");
    ProcedureDefinition p;
    p.name = "fixture";
    PhaseDefinition flaky = phase("flaky", "flaky");
    if (delay) flaky.retry = procedure::schema::RetryConfig{3, delay};
    p.main = {flaky, phase("after", "step", std::nullopt, {"flaky"})};
    Result<events::ExecutionStats> stats = run(p, false);
    ASSERT_TRUE(stats) << stats.error();
    const std::vector<Entry> l = log();
    for (const char* slot : {"A", "B"}) {
      SCOPED_TRACE(slot);
      size_t attempts = 0;
      for (const Entry& e : l)
        if (e.phase == "flaky" && e.slot == slot && e.event == "start") ++attempts;
      EXPECT_EQ(attempts, 2u);
      EXPECT_GT(first_at(l, "after", slot, "start"), 0);
      EXPECT_GE(first_at(l, "after", slot, "start"), last_at(l, "flaky", slot, "start"));
      if (delay) {
        EXPECT_GE(last_at(l, "flaky", slot, "start") - first_at(l, "flaky", slot, "start"), 0.3);
      }
    }
    EXPECT_EQ(stats->run_outcome, job::Outcome::Pass);
    EXPECT_TRUE(orchestrator_->state->value.pending_delayed_retries.empty());
  }
}

// Slot first: a phase of slot A stops the run. Slot B's main phases never
// run, but the teardown phases (A's own, and the shared one held back
// until every slot is done) still run before the run ends.
TEST_F(RunLoopEndToEnd, APhaseReturningStop) {
  ProcedureDefinition p;
  p.name = "fixture";
  p.main = {phase("halt", "halt"), phase("after", "step")};
  p.teardown = {phase("finish", "step", Scope::Each), phase("close", "step", Scope::All)};
  Orchestrator* o = nullptr;
  Result<events::ExecutionStats> stats = run(p, true, &o);
  ASSERT_TRUE(stats) << stats.error();
  const std::vector<Entry> l = log();
  EXPECT_EQ(count(l, "halt", "start"), 1u);
  EXPECT_LT(first_at(l, "halt", "B", "start"), 0);
  EXPECT_LT(first_at(l, "after", "B", "start"), 0);
  EXPECT_EQ(count(l, "close", "end"), 1u) << "the shared teardown ran";
  EXPECT_GT(first_at(l, "finish", "A", "end"), 0);
  EXPECT_EQ(stats->run_outcome, job::Outcome::Stop);
  const state::OrchestratorState& s = o->state->value;
  EXPECT_TRUE(s.pending_slots.empty() && s.pending_teardown_jobs.empty() && s.queue.empty());
}

// A graceful stop while the first main phases run: the run loop ends
// once they are done, with the teardown still queued, and the shutdown
// after it runs the teardown.
TEST_F(RunLoopEndToEnd, AGracefulStopLeavesTheTeardownToTheShutdown) {
  ProcedureDefinition p;
  p.name = "fixture";
  p.plugs = {shared_plug()};
  p.setup = {phase("prepare", "step", Scope::All)};
  p.main = {phase("measure", "step"), phase("check", "step", std::nullopt, {"measure"})};
  p.teardown = {phase("close", "step", Scope::All)};
  orchestrator_ = std::make_unique<Orchestrator>(
      Orchestrator::create(2, dir_->path().string(), "exec", "run", std::move(p), kSecret));
  Orchestrator& o = *orchestrator_;
  o.app_handle = &app_;
  const std::vector<std::string> slots = {"A", "B"};
  Status<> init = o.initialize();
  ASSERT_TRUE(init) << init.error();
  ASSERT_TRUE(o.submit_procedure(slots, {}, false));
  std::thread stopper([&] {
    (void)::zr::test::eventually([&] { return count(log(), "measure", "start") >= 2; });
    std::unique_lock lock(o.state->mutex);
    o.state->value.stopping = true;
  });
  Result<events::ExecutionStats> stats = o.execute_all(&app_);
  stopper.join();
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(count(log(), "measure", "end"), 2u) << "running phases are waited for";
  EXPECT_EQ(count(log(), "check", "start"), 0u);
  EXPECT_EQ(count(log(), "close", "start"), 0u);
  size_t stopping_events = 0;
  for (const auto& e : app_.events())
    if (e.name == "job-progress-event" && e.json.find("\"status\":\"stopping\"") != std::string::npos) ++stopping_events;
  EXPECT_EQ(stopping_events, 2u);
  EXPECT_TRUE(o.resource_manager->manager->has_all_scope_plugs()) << "kept for the teardown";

  EXPECT_TRUE(o.shutdown(&app_));
  EXPECT_EQ(count(log(), "close", "end"), 1u) << "the shutdown ran the teardown";
  EXPECT_FALSE(o.resource_manager->manager->has_all_scope_plugs());
  o.job_tasks->stop_all();
  o.job_tasks->join_all();
}

}  // namespace
}  // namespace zr::execution::orchestrator
