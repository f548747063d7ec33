// The orchestrator with real workers and the real uv: creation, starting
// every worker (all, the first failure in worker order, none), a kill while
// workers start, and a planned run looked at before it is scheduled.
#include "execution/orchestrator/orchestrator.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fmt/ranges.h>
#include <set>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include "doc/json.h"
#include "eventually.h"
#include "execution/orchestrator/testdata/uv_folder_test.h"
#include "execution/worker/testdata/worker_test_support.h"
#include "plugs/testdata/plug_test_support.h"
#include "proc_probe.h"
#include "process/program_path.h"
#include "shell/recording_app_handle.h"
#include "script_tools.h"
#include "test_dir.h"

namespace zr::execution::orchestrator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using procedure::schema::PhaseDefinition;
using procedure::schema::ProcedureDefinition;
using procedure::schema::Scope;
using worker::test_support::kSecret;
using worker::test_support::kSourceDir;

PhaseDefinition phase(std::string key, std::optional<Scope> scope = std::nullopt) {
  PhaseDefinition p;
  p.key = key;
  p.name = "Phase " + key;
  p.scope = scope;
  p.python = procedure::schema::PythonSpec{"phases:" + key};
  return p;
}

ProcedureDefinition two_stage_procedure() {
  ProcedureDefinition p;
  p.name = "Two stages";
  p.setup = {phase("prepare", Scope::All)};
  p.main = {phase("measure")};
  return p;
}

TEST(OrchestratorCreate, FieldsAfterCreate) {
  for (size_t count : {size_t{0}, size_t{3}}) {
    Orchestrator o = Orchestrator::create(count, "", "exec-1", "run-1", two_stage_procedure(), kSecret);
    ASSERT_EQ(o.workers->workers.size(), count);
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(o.workers->workers[i]->id(), i);
      EXPECT_EQ(o.workers->workers[i]->procedure_dir(), "");
      EXPECT_EQ(o.workers->workers[i]->pid(), -1);
    }
    EXPECT_TRUE(o.state->value.queue.empty());
    EXPECT_EQ(o.state->value.total_job_count, 0u);
    EXPECT_TRUE(o.report_managers->by_slot.empty());
    EXPECT_TRUE(o.resource_manager->manager->plug_instances().empty());
    EXPECT_TRUE(o.resource_manager->manager->plug_scopes().empty());
    EXPECT_EQ(o.completion_rx, o.completion_tx->channel);
    EXPECT_EQ(o.run_id, "run-1");
    EXPECT_EQ(o.execution_id, "exec-1");
    EXPECT_EQ(o.procedure.name, "Two stages");
    EXPECT_FALSE(o.all_slots_plugs_created->value);
    EXPECT_TRUE(o.slots_with_plugs_created->value.empty());
    EXPECT_EQ(o.app_handle, nullptr);
    EXPECT_FALSE(o.start_time || o.end_time);
    // 100 permits, taken without waiting, then none.
    std::vector<runtime::Semaphore::Permit> permits;
    for (size_t i = 0; i < kJobPermits; ++i) {
      std::optional<runtime::Semaphore::Permit> p = o.job_semaphore->try_acquire();
      ASSERT_TRUE(p) << i;
      permits.push_back(std::move(*p));
    }
    EXPECT_FALSE(o.job_semaphore->try_acquire());
  }
}

// One procedure folder prepared by the real uv for the whole suite (the
// first preparation downloads nothing but takes a while; later ones are
// quick no-ops on the same folder).
class OrchestratorInit : public test_support::UvFolderTest {
 protected:
  void TearDown() override { EXPECT_TRUE(test::own_children().empty()) << "a child outlived its test"; }

  Orchestrator make(size_t count) {
    Orchestrator o = Orchestrator::create(count, dir_->path().string(), "exec", "run", two_stage_procedure(), kSecret);
    o.app_handle = &app_;
    return o;
  }

  shell::RecordingAppHandle app_{kSourceDir, kSourceDir};
};

TEST_F(OrchestratorInit, ZeroWorkersStillPrepareTheEnvironment) {
  Orchestrator o = make(0);
  Status<> init = o.initialize();
  ASSERT_TRUE(init) << init.error();
  EXPECT_TRUE(fs::exists(dir_->path() / ".venv/bin/python"));
  EXPECT_TRUE(fs::exists(dir_->path() / "pyproject.toml"));
}

TEST_F(OrchestratorInit, EveryWorkerStarts) {
  Orchestrator o = make(2);
  Status<> init = o.initialize();
  ASSERT_TRUE(init) << init.error();
  const std::vector<pid_t> children = test::own_children();
  for (const auto& w : o.workers->workers) {
    EXPECT_GT(w->pid(), 0);
    EXPECT_NE(std::find(children.begin(), children.end(), w->pid()), children.end());
  }
  EXPECT_NE(o.workers->workers[0]->port(), o.workers->workers[1]->port());
  // The list's lock is free again.
  EXPECT_TRUE(o.workers->mutex.try_lock());
  o.workers->mutex.unlock();
  for (const auto& w : o.workers->workers) w->shutdown();
}

// Worker 0 starts; workers 1 and 2 fail in their own ways. The error is
// worker 1's, whichever order the workers are listed in.
TEST_F(OrchestratorInit, TheFirstFailingWorkerInOrderGivesTheError) {
  test::TempDir other;
  const fs::path file = other.write("file", "x");
  const std::string missing = (other.path() / "missing").string();
  const std::string not_dir = (file / "sub").string();
  const std::string kMissing = "Failed to canonicalize procedure dir: No such file or directory (os error 2)";
  const std::string kNotDir = "Failed to canonicalize procedure dir: Not a directory (os error 20)";
  for (const auto& [first, second, expected] : {std::tuple{missing, not_dir, kMissing},
                                                std::tuple{not_dir, missing, kNotDir}}) {
    Orchestrator o = make(3);
    o.workers->workers[1] = std::make_shared<worker::Worker>(1, first, kSecret);
    o.workers->workers[2] = std::make_shared<worker::Worker>(2, second, kSecret);
    Status<> init = o.initialize();
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error(), expected);
    EXPECT_GT(o.workers->workers[0]->pid(), 0) << "the worker that started stays started";
    EXPECT_EQ(o.workers->workers[1]->pid(), -1);
    EXPECT_EQ(o.workers->workers[2]->pid(), -1);
    o.workers->workers[0]->shutdown();
  }
}

TEST_F(OrchestratorInit, AnEnvironmentFailureTouchesNoWorker) {
  test::TempDir bad;
  bad.write("pyproject.toml", "[project\n");
  Orchestrator o = Orchestrator::create(2, bad.path().string(), "exec", "run", two_stage_procedure(), kSecret);
  Status<> init = o.initialize();
  ASSERT_FALSE(init);
  EXPECT_NE(init.error().find("pyproject.toml"), std::string::npos) << init.error();
  for (const auto& w : o.workers->workers) EXPECT_EQ(w->pid(), -1);
}

// The worker processes of this test, by pid (zr_worker.py on the command
// line).
std::set<pid_t> worker_processes() {
  std::set<pid_t> pids;
  for (const test::ProcessInfo& p : test::children_of(::getpid()))
    if (p.state != 'Z' &&
        test::read_proc_file("/proc/" + std::to_string(p.pid) + "/cmdline").find("zr_worker.py") != std::string::npos)
      pids.insert(p.pid);
  return pids;
}

// Worker processes that never announce themselves: the starts hang under
// the list's write lock, and a kill reaches them anyway and initialize()
// returns at once.
TEST_F(OrchestratorInit, AKillDuringTheStartsDoesNotWaitForThem) {
  test::TempDir resources;
  resources.write("python/zr_worker.py", "import time\ntime.sleep(600)\n");
  shell::RecordingAppHandle hanging(resources.path(), resources.path());
  Orchestrator o = make(2);
  o.app_handle = &hanging;

  Status<> init;
  std::thread runner([&] { init = o.initialize(); });
  // Wait until both worker processes run and uv has exited (the processes
  // may start while uv still checks the environment; the starts' waits for
  // them hold the list's write lock).
  const auto give_up = Clock::now() + 120s;
  while (Clock::now() < give_up) {
    if (worker_processes().size() == 2) {
      if (!o.workers->mutex.try_lock_shared()) break;
      o.workers->mutex.unlock_shared();
    }
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_LT(Clock::now(), give_up) << "the worker processes never ran under the list's write lock";

  const auto killed_at = Clock::now();
  o.kill_starting_workers();
  runner.join();
  EXPECT_LT(Clock::now() - killed_at, 5s);
  ASSERT_FALSE(init);
  for (const auto& w : o.workers->workers) EXPECT_EQ(w->pid(), -1);
  // A later start stops at once.
  Status<> again = o.initialize();
  ASSERT_FALSE(again);
}

// With an environment already there, the workers start while uv checks it
// (uv here waits until the test has seen them): kept when uv left it as it was, started
// again when uv changed it, gone when uv failed.
TEST_F(OrchestratorInit, WorkersStartWhileUvChecksAnEnvironmentThatIsThere) {
  {
    Orchestrator first = make(0);  // the environment, made as usual
    ASSERT_TRUE(first.initialize());
  }
  Result<fs::path> uv = process::find_on_search_path("uv");
  ASSERT_TRUE(uv) << uv.error();
  struct Case {
    std::string what;
    std::string after_uv;  // shell lines after the real uv's run
    bool kept;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"left as it was", "", true, false},
      {"changed", "for d in .venv/lib/*/site-packages; do mkdir \"$d/zz-new\" && rmdir \"$d/zz-new\"; done\n", false,
       false},
      {"failed", "exit 3\n", false, true},
  };
  test::ScriptTools tools;
  test::TempDir gates;
  for (const Case& c : cases) {
    // The worker program from the source tree, as with app_; uv waits for
    // the test's word (at most a minute) before it checks the environment.
    const fs::path gate = gates.path() / c.what;
    shell::RecordingAppHandle app(kSourceDir, kSourceDir);
    app.map_sidecar("uv", tools.script("uv", fmt::format("i=0\nwhile [ ! -e '{}' ] && [ $i -lt 1200 ]; do sleep 0.05; "
                                                         "i=$((i+1)); done\n'{}' \"$@\" || exit $?\n{}",
                                                         gate.string(), uv->string(), c.after_uv)));
    Orchestrator o = make(2);
    o.app_handle = &app;
    Status<> init;
    std::thread runner([&] { init = o.initialize(); });
    std::set<pid_t> during_uv;
    EXPECT_TRUE(test::eventually([&] { return (during_uv = worker_processes()).size() == 2; }))
        << c.what << ": the workers start while uv runs";
    for (const auto& w : o.workers->workers) EXPECT_EQ(w->pid(), -1) << c.what << ": not in a slot yet";
    gates.write(c.what, "");
    runner.join();
    if (c.fails) {
      ASSERT_FALSE(init) << c.what;
      EXPECT_TRUE(init.error().starts_with("uv sync --group studio failed:")) << init.error();
      EXPECT_TRUE(worker_processes().empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(init) << c.what << ": " << init.error();
    std::set<pid_t> in_slots;
    for (const auto& w : o.workers->workers) in_slots.insert(w->pid());
    EXPECT_EQ(in_slots, worker_processes()) << c.what;
    EXPECT_EQ(in_slots == during_uv, c.kept) << c.what;
    // Either way they answer (the phase itself is not there).
    for (const auto& w : o.workers->workers) {
      Result<job::JobResult> r = w->execute_job(worker::test_support::python_job("prepare"), {});
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().starts_with("Python file not found: ")) << r.error();
    }
    for (const auto& w : o.workers->workers) w->shutdown();
  }
}

// The whole set-up a caller runs before the run loop: a started worker,
// one report writer per slot, the jobs queued and the plan announced.
TEST_F(OrchestratorInit, APlannedRunCanBeInspectedBeforeScheduling) {
  test::TempDir dir;
  shell::RecordingAppHandle& app = app_;
  Orchestrator o = make(1);
  Status<> init = o.initialize();
  ASSERT_TRUE(init) << init.error();
  const pid_t worker_pid = o.workers->workers[0]->pid();
  ASSERT_GT(worker_pid, 0);
  const size_t events_before = app.events().size();
  const std::vector<std::string> slots = {"A", "B"};
  planning::UnitInfos units;
  units["B"].serial_number = "SN-B";

  const fs::path procedure_path = dir.write("procedure.yaml", "name: Two stages\n");
  Status<> reports = o.initialize_report_managers(procedure_path, slots, units);
  ASSERT_TRUE(reports) << reports.error();
  ASSERT_EQ(o.report_managers->by_slot.size(), 2u);
  // Slot A has no unit of its own and gets none, not slot B's.
  EXPECT_FALSE(o.report_managers->by_slot.at("A").unit_info());
  EXPECT_EQ(o.report_managers->by_slot.at("B").unit_info()->serial_number, "SN-B");
  EXPECT_NE(o.report_managers->by_slot.at("A").run_id(), o.report_managers->by_slot.at("B").run_id());
  EXPECT_EQ(o.report_managers->by_slot.at("A").execution_id(), "exec");

  Status<> submitted = o.submit_procedure(slots, units, false);
  ASSERT_TRUE(submitted) << submitted.error();
  EXPECT_EQ(o.unit_infos, units);
  {
    std::shared_lock lock(o.state->mutex);
    std::vector<std::string> queue;
    for (const job::Job& j : o.state->value.queue) queue.push_back(j.phase_key + ":" + j.slot_id.value_or("*"));
    EXPECT_EQ(queue, (std::vector<std::string>{"prepare:*", "measure:A", "measure:B"}));
    // Three jobs and the run's plug set-up step.
    EXPECT_EQ(o.state->value.total_job_count, 4u);
    EXPECT_TRUE(o.state->value.stop_on_first_failure);
  }
  std::vector<shell::RecordingAppHandle::Event> events = app.events();
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(events_before));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "execution-plan-event");
  EXPECT_EQ(events[0].json,
            R"({"phases":[{"phase_key":"prepare","phase_name":"Phase prepare","stage_scope":"SetupAll"},)"
            R"({"phase_key":"measure","phase_name":"Phase measure","stage_scope":"Main"}],)"
            R"("plugs_all":[],"plugs_each":[],"slots":["A","B"],"total_expected_jobs":4})");

  // The unit a started job gets: its slot's own, none for a slot without
  // one, the first unit for a shared job.
  job::Job a, b, shared;
  a.slot_id = "A";
  b.slot_id = "B";
  EXPECT_FALSE(o.unit_for_job(a));
  EXPECT_EQ(o.unit_for_job(b)->serial_number, "SN-B");
  EXPECT_EQ(o.unit_for_job(shared)->serial_number, "SN-B");

  // Planning leaves the worker running and idle, the queue unscheduled.
  EXPECT_EQ(o.workers->workers[0]->pid(), worker_pid);
  o.workers->workers[0]->shutdown();
}

// Refused by the job limit: nothing queued, the state's lock free again,
// but the resource manager already knows the plug scopes.
TEST(OrchestratorPlan, TheJobLimitPlansNothing) {
  ProcedureDefinition p;
  for (int i = 0; i < 101; ++i) p.main.push_back(phase("m" + std::to_string(i)));
  for (const auto& [key, scope] : {std::pair{"dmm", Scope::All}, std::pair{"psu", Scope::Each}}) {
    procedure::schema::PlugDefinition plug;
    plug.key = key;
    plug.name = key;
    plug.scope = scope;
    plug.python = procedure::schema::PythonSpec{std::string("plugs:") + key};
    p.plugs.push_back(plug);
  }
  Orchestrator o = Orchestrator::create(0, "", "exec", "run", std::move(p), kSecret);
  std::vector<std::string> slots;
  for (int i = 0; i < 100; ++i) slots.push_back("S" + std::to_string(i));
  Status<> submitted = o.submit_procedure(slots, {}, false);
  ASSERT_FALSE(submitted);
  EXPECT_EQ(submitted.error(), "Job queue size limit exceeded (10000)");
  EXPECT_TRUE(o.state->value.queue.empty());
  EXPECT_TRUE(o.state->mutex.try_lock());
  o.state->mutex.unlock();
  EXPECT_EQ(o.resource_manager->manager->plug_scopes(), (std::map<std::string, bool>{{"dmm", false}, {"psu", true}}));
}

}  // namespace
}  // namespace zr::execution::orchestrator

namespace zr::execution::orchestrator {
namespace {

job::Job job_of(procedure::schema::StageScope stage, std::optional<std::string> slot, std::vector<std::string> plugs = {}) {
  job::Job j;
  j.id = new_uuid_v4();
  j.root_job_id = j.id;
  j.stage_scope = stage;
  j.slot_id = std::move(slot);
  j.phase_name = "Phase";
  j.available_plugs = std::move(plugs);
  return j;
}

std::vector<std::string> plug_messages(const ::zr::log::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& r : sink.records())
    if (r.target == "zintrover_studio_lib::execution::orchestrator::plugs") out.push_back(r.message);
  return out;
}

// Without plugs of either scope, the set-ups still run once each where a
// job calls for them: logged, counted as one finished pseudo-job, flag or
// slot recorded; nothing starts and a second call does nothing.
TEST(OrchestratorPlugs, SetUpsWithoutPlugsRunOnceAndCount) {
  Orchestrator o = Orchestrator::create(0, "", "exec", "run", two_stage_procedure(), kSecret);
  ::zr::log::CaptureSink sink;
  ASSERT_TRUE(o.ensure_plugs_created_for_job(job_of(procedure::schema::StageScope::SetupAll, std::nullopt), nullptr));
  EXPECT_TRUE(o.all_slots_plugs_created->value);
  EXPECT_EQ(o.state->value.completed_job_count, 1u);
  ASSERT_TRUE(o.ensure_plugs_created_for_job(job_of(procedure::schema::StageScope::SetupAll, std::nullopt), nullptr));
  // A shared SetupEach job runs no per-slot set-up; a Main job without
  // plugs calls for none.
  ASSERT_TRUE(o.ensure_plugs_created_for_job(job_of(procedure::schema::StageScope::SetupEach, std::nullopt), nullptr));
  ASSERT_TRUE(o.ensure_plugs_created_for_job(job_of(procedure::schema::StageScope::Main, "A"), nullptr));
  EXPECT_EQ(o.state->value.completed_job_count, 1u);
  ASSERT_TRUE(o.ensure_plugs_created_for_job(job_of(procedure::schema::StageScope::SetupEach, "A"), nullptr));
  ASSERT_TRUE(o.ensure_plugs_created_for_job(job_of(procedure::schema::StageScope::SetupEach, "A"), nullptr));
  EXPECT_EQ(o.slots_with_plugs_created->value, (std::set<std::string, std::less<>>{"A"}));
  EXPECT_EQ(o.state->value.completed_job_count, 2u);
  EXPECT_EQ(plug_messages(sink),
            (std::vector<std::string>{"Creating all-slots plugs before phase 'Phase'", "Successfully created all-slots plugs",
                                      "Creating each-slot plugs for A before phase 'Phase'",
                                      "Successfully created each-slot plugs for A"}));
  EXPECT_TRUE(o.resource_manager->manager->plug_instances().empty());
}

TEST(OrchestratorPlugs, OnlyExactPassOrErrorCounts) {
  Orchestrator o = Orchestrator::create(0, "", "exec", "run", two_stage_procedure(), kSecret);
  for (std::string_view status : {"running", "Pass", "ERROR", "", "pass", "error"}) o.emit_plug_scope_event(status);
  EXPECT_EQ(o.state->value.completed_job_count, 2u);
}

// A plug whose script is missing fails its configuration: logged, left
// out, and the set-up succeeds without it; a listed key that is no plug
// is logged as not found.
TEST(OrchestratorPlugs, ConfigurationsDisplayNamesAndUnknownKeys) {
  test::TempDir dir;
  dir.write("plugs/dmm.py", "class Meter: pass\n");
  ProcedureDefinition p = two_stage_procedure();
  for (const auto& [key, file] : {std::pair{"dmm", "plugs/dmm.py:Meter"}, std::pair{"gone", "plugs/gone.py:Gone"},
                                  std::pair{"dmm", "plugs/dmm.py:Meter2"}}) {
    procedure::schema::PlugDefinition plug;
    plug.key = key;
    plug.name = std::string(key) + " " + file;
    plug.scope = Scope::All;
    plug.python = procedure::schema::PythonSpec{file};
    p.plugs.push_back(plug);
  }
  Orchestrator o = Orchestrator::create(0, dir.path().string(), "exec", "run", std::move(p), kSecret);
  ::zr::log::CaptureSink sink;
  plugs::PlugConfigs configs = o.get_all_plug_configs();
  ASSERT_EQ(configs.size(), 1u) << doc::write_json(configs.begin()->second);
  EXPECT_NE(doc::write_json(configs.at("dmm")).find("Meter2"), std::string::npos);
  EXPECT_EQ(o.get_plug_display_names(),
            (std::map<std::string, std::string>{{"dmm", "dmm plugs/dmm.py:Meter2"}, {"gone", "gone plugs/gone.py:Gone"}}));
  plugs::PlugConfigs for_job = o.get_plug_configs_for_job(job_of(procedure::schema::StageScope::Main, "A", {"nope", "dmm"}));
  ASSERT_EQ(for_job.size(), 1u);
  EXPECT_NE(doc::write_json(for_job.at("dmm")).find("Meter\""), std::string::npos) << "the first plug with the key";
  const std::vector<std::string> messages = plug_messages(sink);
  ASSERT_EQ(messages.size(), 2u) << fmt::format("{}", fmt::join(messages, "\n"));
  EXPECT_TRUE(messages[0].starts_with("Failed to get config for plug 'gone': ")) << messages[0];
  EXPECT_EQ(messages[1], "WARNING: Warning: Plug 'nope' required by job 'Phase' not found in procedure definition");
}


// Real plug processes (the fixture plugs run by the plug program): the
// first job of a slot sets up the all-slots plugs and its slot's plugs,
// with their status events in order and one pseudo-job each; a failed
// set-up is counted, leaves its flag unset and is repeated by the next job.
class OrchestratorRealPlugs : public ::testing::Test {
 protected:
  void SetUp() override {
    python_ = grpc_process::test_support::grpc_python();
    if (!python_) ZR_SKIP_UNPREPARED(grpc_process::test_support::kNoGrpcPython);
  }
  void TearDown() override { EXPECT_EQ(plugs::test_support::children_running("zr_plug.py"), 0u); }

  Orchestrator make(std::string_view all_class) {
    ProcedureDefinition p = two_stage_procedure();
    for (const auto& [key, scope, cls] : {std::tuple{"dmm", Scope::All, std::string(all_class)},
                                          std::tuple{"psu", Scope::Each, std::string("ReadyPlug")}}) {
      procedure::schema::PlugDefinition plug;
      plug.key = key;
      plug.name = std::string(key) == "dmm" ? "DMM" : "PSU";
      plug.scope = scope;
      plug.python = procedure::schema::PythonSpec{"fixture_plugs:" + cls};
      p.plugs.push_back(plug);
    }
    Orchestrator o = Orchestrator::create(0, plugs::test_support::kTestData.string(), "exec", "run", std::move(p),
                                          kSecret);
    o.resource_manager->manager = std::make_shared<plugs::ResourceManager>(
        plugs::test_support::kTestData, plugs::test_support::options_for(*python_));
    o.app_handle = &app_;
    const std::vector<std::string> slots = {"A", "B"};
    EXPECT_TRUE(o.submit_procedure(slots, {}, false));
    return o;
  }

  // Declared before every orchestrator: plug output may reach it until the
  // plug processes are gone.
  shell::RecordingAppHandle app_ = plugs::test_support::recording_app();
  std::optional<fs::path> python_;
};

TEST_F(OrchestratorRealPlugs, TheFirstJobOfEachSlotSetsUpItsPlugs) {
  Orchestrator o = make("ReadyPlug");
  ASSERT_EQ(o.get_all_plug_configs().size(), 2u);
  ASSERT_EQ(o.resource_manager->manager->plug_scopes().size(), 2u);
  const std::vector<std::string> listed = {"dmm", "psu"};
  ASSERT_TRUE(o.ensure_plugs_created_for_job(job_of(procedure::schema::StageScope::Main, "A", listed), &app_));
  ASSERT_TRUE(o.ensure_plugs_created_for_job(job_of(procedure::schema::StageScope::Main, "A", listed), &app_));
  ASSERT_TRUE(o.ensure_plugs_created_for_job(job_of(procedure::schema::StageScope::Main, "B", listed), &app_));
  EXPECT_EQ(plugs::test_support::status_lines(app_),
            (std::vector<std::string>{"dmm DMM all - setup initializing", "dmm dmm all - setup active",
                                      "psu_A PSU each A setup initializing", "psu_A psu each A setup active",
                                      "psu_B PSU each B setup initializing", "psu_B psu each B setup active"}));
  EXPECT_EQ(o.state->value.completed_job_count, 3u);
  EXPECT_EQ(o.resource_manager->manager->plug_instances().size(), 3u);
  EXPECT_EQ(plugs::test_support::children_running("zr_plug.py"), 3u);
  o.resource_manager->manager.reset();  // the last holder: its plug processes go with it
}

TEST_F(OrchestratorRealPlugs, AFailedSetUpIsCountedAndRepeated) {
  Orchestrator o = make("FailingPlug");
  const std::vector<std::string> listed = {"dmm", "psu"};
  for (uint64_t attempt = 1; attempt <= 2; ++attempt) {
    Status<> r = o.ensure_plugs_created_for_job(job_of(procedure::schema::StageScope::Main, "A", listed), &app_);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to create all-slots plugs: ")) << r.error();
    EXPECT_FALSE(o.all_slots_plugs_created->value);
    EXPECT_TRUE(o.slots_with_plugs_created->value.empty()) << "the slot's set-up does not run after a failure";
    EXPECT_EQ(o.state->value.completed_job_count, attempt);
  }
  const std::vector<std::string> lines = plugs::test_support::status_lines(app_);
  EXPECT_EQ(lines, (std::vector<std::string>{"dmm DMM all - setup initializing", "dmm dmm all - setup error",
                                             "dmm DMM all - setup initializing", "dmm dmm all - setup error"}));
  o.resource_manager->manager.reset();
}

}  // namespace
}  // namespace zr::execution::orchestrator
