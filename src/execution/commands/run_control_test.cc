// Desktop runs end to end with real workers, plugs and uv: starts with
// ready-made, automatic and operator units; stops and kills during unit
// identification, during the preparation and while running (with plugs of
// both scopes that talk while a stop tears them down); planning,
// initialisation and unit time-out failures; bad input; and stops and kills
// at random moments. Every run that announced "initializing" ends with one
// end triple, in order and last; afterwards the registry holds nothing of it
// and no process is left.
//
// ZR_RUN_CONTROL_ROUNDS sets the number of random rounds (20 by default).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log_capture.h"
#include "doc/json.h"
#include "eventually.h"
#include "execution/commands/run_start.h"
#include "execution/commands/stop_kill.h"
#include "execution/orchestrator/testdata/uv_folder_test.h"
#include "execution/worker/testdata/worker_test_support.h"
#include "proc_probe.h"
#include "process/subreaper.h"
#include "reports/report.h"
#include "shell/recording_app_handle.h"

namespace zr::execution::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using worker::test_support::kSourceDir;
using worker::test_support::member;

const std::vector<std::string> kRunControlNames = {
    "unit-input-request-event",         "unit-input-auto-event",
    "initialization-status-event",      "execution-progress-event",
    "execution-complete-event-payload", "orchestrator-cleanup-complete-event",
    "orchestrator-teardown-complete-event"};

bool is_run_control(const std::string& name) {
  return std::find(kRunControlNames.begin(), kRunControlNames.end(), name) != kRunControlNames.end();
}

std::string procedure_yaml(std::string main_callable, std::string unit_section = "", int phases = 1,
                           std::string teardown_callable = "record") {
  std::string yaml = "name: Desktop run\nversion: \"1.0\"\nmain:\n";
  for (int i = 0; i < phases; ++i)
    yaml += fmt::format("  - name: Work {}\n    python: run_phases:{}\n", i, main_callable);
  yaml += fmt::format("teardown:\n  - name: Closing\n    python: run_phases:{}\n", teardown_callable);
  yaml += "execution:\n  workers: 2\n";
  return yaml + unit_section;
}

const std::string kSerialRule = "unit:\n  serial_number:\n    min_length: 3\n";
const std::string kAutoUnit =
    "unit:\n  auto_identify: true\n  serial_number:\n    default_value: SN-AUTO\n  part_number:\n    default_value: PN-AUTO\n";

// A plug of each scope, both the fixture's talkative meter (a hundred log
// records and a hundred plain lines on standard error whenever it is read,
// cleaned up or torn down), and a set-up that reads both; with
// procedure_yaml(..., "reads_both") the teardown reads both too.
const std::string kTalkativePlugs =
    "plugs:\n"
    "  - name: Meter\n    key: meter\n    python: run_plugs:ChattyMeter\n    scope: each\n"
    "  - name: Supply\n    key: supply\n    python: run_plugs:ChattyMeter\n    scope: all\n"
    "setup:\n  - name: Read Both\n    python: run_phases:reads_both\n";

struct RecordingEvent {
  std::string name;
  doc::Node json;
};

class RunControl : public orchestrator::test_support::UvFolderTest {
 protected:
  static void SetUpTestSuite() {
    UvFolderTest::SetUpTestSuite();
    for (const char* file : {"run_phases.py", "run_plugs.py", "daemon_phases.py"})
      fs::copy_file(kSourceDir / "src/execution/orchestrator/testdata" / file, dir_->path() / file);
  }
  void SetUp() override {
    UvFolderTest::SetUp();
    if (HasFatalFailure()) return;
    fs::remove(dir_->path() / "order.log");
  }
  void TearDown() override {
    // A stopped start's clean-up may still be on its way (uv or a worker
    // start may begin only now): it ends first, as the registry's end
    // would end it.
    registry_.tasks.stop_all();
    registry_.tasks.join_all();
    (void)::zr::test::eventually([&] { return test::own_children().empty(); });
    EXPECT_TRUE(test::own_children().empty()) << "a process of the run is left";
  }

  std::string procedure(const std::string& yaml) {
    const fs::path path = dir_->path() / "procedure.yaml";
    std::ofstream(path, std::ios::binary) << yaml;
    return path.string();
  }
  std::string folder() const { return dir_->path().string(); }
  std::string order_log() const {
    std::ifstream in(dir_->path() / "order.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  Result<std::string> start(const std::string& yaml, std::vector<std::string> slots,
                            std::optional<PrefillUnits> prefill, std::optional<std::string> strategy = std::nullopt) {
    return execute_parallel_runs(&app_, procedure(yaml), folder(), std::move(slots), std::nullopt, std::move(strategy),
                                 std::move(prefill), registry_);
  }

  // The run-control events from index `from` on, as "name json".
  std::vector<RecordingEvent> run_events(size_t from = 0) const {
    std::vector<RecordingEvent> out;
    std::vector<shell::RecordingAppHandle::Event> all = app_.events();
    for (size_t i = from; i < all.size(); ++i)
      if (is_run_control(all[i].name)) out.push_back({all[i].name, doc::parse_json(all[i].json).value()});
    return out;
  }
  bool wait_for(const std::function<bool()>& done) { return test::eventually(done); }
  bool has_event(const std::string& name, size_t from = 0, const std::string& containing = "") const {
    std::vector<shell::RecordingAppHandle::Event> all = app_.events();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].name == name && all[i].json.find(containing) != std::string::npos) return true;
    return false;
  }
  void wait_for_end(size_t from = 0) {
    ASSERT_TRUE(wait_for([&] { return has_event("orchestrator-teardown-complete-event", from); })) << "no end";
  }

  // The run-control names from `from` on, and checks that there is one end
  // triple, in order, last, for `id`; returns the completion.
  doc::Node one_end(size_t from, const std::string& id) {
    std::vector<RecordingEvent> events = run_events(from);
    std::vector<std::string> names;
    for (const RecordingEvent& e : events) {
      names.push_back(e.name);
      EXPECT_EQ(worker::test_support::member(e.json, "execution_id").text, id) << e.name;
    }
    EXPECT_EQ(std::count(names.begin(), names.end(), "execution-complete-event-payload"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "orchestrator-cleanup-complete-event"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "orchestrator-teardown-complete-event"), 1);
    if (names.size() < 3) return doc::Node::null();
    EXPECT_EQ(names[names.size() - 3], "execution-complete-event-payload");
    EXPECT_EQ(names[names.size() - 2], "orchestrator-cleanup-complete-event");
    EXPECT_EQ(names[names.size() - 1], "orchestrator-teardown-complete-event");
    EXPECT_FALSE(registry_.holds(id));
    return events[events.size() - 3].json;
  }

  // The reports in the folder's reports/, each read back whole, by the
  // slot of its phases.
  std::map<std::string, ::zr::reports::Report> written_reports() const {
    std::map<std::string, ::zr::reports::Report> out;
    const fs::path home = dir_->path() / "reports";
    if (!fs::exists(home)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      if (entry.path().filename() != "report.json") continue;
      std::ifstream in(entry.path());
      std::stringstream ss;
      ss << in.rdbuf();
      Result<::zr::reports::Report> report = ::zr::reports::parse_report(ss.str());
      EXPECT_TRUE(report) << entry.path() << ": " << report.error();
      if (!report) continue;
      std::string slot;
      for (const ::zr::reports::Phase& p : report->phases)
        if (p.slot_id != "<shared>") slot = p.slot_id;
      out.emplace(slot, std::move(*report));
    }
    return out;
  }

  // The statuses of "initialization-status-event" from `from` on.
  std::vector<std::string> statuses(size_t from = 0) const {
    std::vector<std::string> out;
    for (const RecordingEvent& e : run_events(from))
      if (e.name == "initialization-status-event") out.push_back(member(e.json, "status").text);
    return out;
  }

  // The execution id of the first run-control event from `from` on.
  std::string first_id(size_t from = 0) const {
    std::vector<RecordingEvent> events = run_events(from);
    return events.empty() ? "" : member(events[0].json, "execution_id").text;
  }

  shell::RecordingAppHandle app_{kSourceDir, kSourceDir};
  OrchestratorState registry_;
};

TEST_F(RunControl, ReadyMadeUnitsRunToTheEndWithEventsInOrder) {
  zr::log::CaptureSink logs;
  Result<std::string> id =
      start(procedure_yaml("short_sleep", kSerialRule, 3), {"A", "B"},
            PrefillUnits{{"A", {{"serial_number", "SN-A"}}}, {"B", {{"serial_number", "SN-B"}}}}, "Slot_First");
  ASSERT_TRUE(id) << id.error();
  wait_for_end();
  const doc::Node complete = one_end(0, *id);
  EXPECT_EQ(member(complete, "status").text, "complete");
  EXPECT_EQ(member(member(complete, "stats"), "results").items.size(), 8u);  // three work jobs and a teardown per slot
  EXPECT_TRUE(member(complete, "error").is_null());

  std::vector<std::string> names;
  for (const auto& e : run_events()) names.push_back(e.name);
  ASSERT_GE(names.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 5),
            (std::vector<std::string>{"unit-input-auto-event", "unit-input-auto-event", "initialization-status-event",
                                      "initialization-status-event", "execution-progress-event"}));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"initializing", "ready"}));
  EXPECT_NE(order_log().find("A Closing"), std::string::npos);
  // No progress once the run loop has returned (its own completion event).
  const std::vector<shell::RecordingAppHandle::Event> all = app_.events();
  size_t loop_end = all.size(), last_progress = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].name == "execution-complete-event") loop_end = std::min(loop_end, i);
    if (all[i].name == "execution-progress-event") last_progress = i;
  }
  EXPECT_LT(last_progress, loop_end);
  bool logged = false;
  for (const auto& r : logs.records())
    logged |= r.message == " Invalid UI execution strategy: Slot_First. Using default (phase_first)";
  EXPECT_TRUE(logged);
  // A finished run: stop and kill find nothing and answer null.
  EXPECT_TRUE(stop_execution(&app_, *id, registry_));
  EXPECT_TRUE(kill_execution(&app_, *id, registry_));
}

TEST_F(RunControl, AutomaticAndOperatorUnits) {
  {
    Result<std::string> id = start(procedure_yaml("records_unit", kAutoUnit), {"A", "B"}, std::nullopt);
    ASSERT_TRUE(id) << id.error();
    wait_for_end();
    EXPECT_EQ(member(one_end(0, *id), "status").text, "complete");
    EXPECT_FALSE(has_event("unit-input-request-event"));
    EXPECT_NE(order_log().find("A unit SN-AUTO"), std::string::npos) << order_log();
  }
  const size_t from = app_.events().size();
  Result<std::string> id = std::unexpected(std::string("not started"));
  std::thread starter([&] { id = start(procedure_yaml("records_unit", kSerialRule), {"A", "B"}, std::nullopt); });
  ASSERT_TRUE(wait_for([&] { return has_event("unit-input-request-event", from, R"("slot_id":"B")"); }));
  const std::string started = first_id(from);
  EXPECT_EQ(submit_unit_input(started, "A", {{"serial_number", "S"}}, registry_).error(),
            "Serial Number must be at least 3 characters (got 1)");
  EXPECT_TRUE(submit_unit_input(started, "A", {{"serial_number", "SN-1"}}, registry_));
  EXPECT_TRUE(submit_unit_input(started, "B", {{"serial_number", "SN-2"}}, registry_));
  starter.join();
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, started);
  wait_for_end(from);
  EXPECT_EQ(member(one_end(from, *id), "status").text, "complete");
  EXPECT_NE(order_log().find("B unit SN-2"), std::string::npos) << order_log();
}

TEST_F(RunControl, StopOrKillDuringUnitIdentificationCancelsTheStart) {
  for (const bool kill : {false, true}) {
    const size_t from = app_.events().size();
    Result<std::string> id = std::unexpected(std::string("not started"));
    std::thread starter([&] { id = start(procedure_yaml("record", kSerialRule), {"A"}, std::nullopt); });
    ASSERT_TRUE(wait_for([&] { return has_event("initialization-status-event", from); }));
    const std::string started = first_id(from);
    EXPECT_TRUE(kill ? kill_execution(&app_, "pending", registry_) : stop_execution(&app_, "pending", registry_));
    starter.join();
    // The stop or kill reported the end: the start answers the id.
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(*id, started);
    const doc::Node complete = one_end(from, started);
    EXPECT_EQ(member(complete, "status").text, "cancelled");
    EXPECT_EQ(member(complete, "error").text, kill ? "Execution killed during unit identification"
                                                   : "Execution cancelled during unit identification");
    EXPECT_EQ(doc::write_json(member(complete, "stats")),
              R"({"completed_jobs":0,"failed_jobs":0,"results":[],"skipped_jobs":0,"workers_active":0,"workers_total":0})");
    EXPECT_EQ(submit_unit_input(started, "A", {{"serial_number", "SN-1"}}, registry_).error(),
              fmt::format("No pending unit input request for execution '{}' slot 'A': may have already been "
                          "submitted or timed out",
                          started));
    // The wait for the operator's answers no longer holds anything.
    ASSERT_TRUE(wait_for([&] { return !registry_.holds(started); }));
  }
}

TEST_F(RunControl, StopOrKillWhileRunning) {
  for (const bool kill : {false, true}) {
    fs::remove(dir_->path() / "order.log");
    const size_t from = app_.events().size();
    // A stop lets the running phase end; a kill ends it at once. Each slot
    // has its plug process.
    const std::string yaml = procedure_yaml(kill ? "sleeps" : "short_sleep", "", 3) +
                             "plugs:\n  - name: Meter\n    key: meter\n    python: run_plugs:Meter\n    scope: each\n"
                             "setup:\n  - name: Read Meter\n    python: run_phases:reads_meter\n";
    Result<std::string> id = start(yaml, {"A", "B"}, PrefillUnits{});
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(wait_for([&] { return order_log().find("A Work 0") != std::string::npos; })) << order_log();
    EXPECT_TRUE(kill ? kill_execution(&app_, *id, registry_) : stop_execution(&app_, *id, registry_));
    EXPECT_TRUE(kill ? kill_execution(&app_, *id, registry_) : stop_execution(&app_, *id, registry_));
    wait_for_end(from);
    const doc::Node complete = one_end(from, *id);
    EXPECT_EQ(member(complete, "status").text, "complete");
    // A stop still runs the teardown; a kill does not.
    EXPECT_EQ(order_log().find("A Closing") != std::string::npos, !kill) << order_log();
    if (kill) {
      EXPECT_NE(doc::write_json(complete).find("Force killed by user"), std::string::npos) << doc::write_json(complete);
    }
  }
}

// A stop during a main phase of a run whose plugs of both scopes talk on
// their standard error through the teardown and through their clean-up and
// shut-down: the teardown passes with both plugs, every line of theirs
// reaches the front end, the run ends with its clean-up event, and each
// slot's report is written whole. A few times over, for the plugs' lines
// come at other moments each time.
TEST_F(RunControl, AStopWithTalkativePlugsOfBothScopesEndsWithBothReports) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    fs::remove_all(dir_->path() / "reports");
    fs::remove(dir_->path() / "order.log");
    const size_t from = app_.events().size();
    Result<std::string> id =
        start(procedure_yaml("short_sleep", kTalkativePlugs, 3, "reads_both"), {"A", "B"}, PrefillUnits{});
    ASSERT_TRUE(id) << id.error();
    ASSERT_TRUE(wait_for([&] { return order_log().find("A Work 0") != std::string::npos; })) << order_log();
    EXPECT_TRUE(stop_execution(&app_, *id, registry_));
    wait_for_end(from);
    const doc::Node complete = one_end(from, *id);
    EXPECT_EQ(member(complete, "status").text, "complete");
    EXPECT_TRUE(has_event("orchestrator-cleanup-complete-event", from));
    EXPECT_NE(order_log().find("A Closing"), std::string::npos) << order_log();
    EXPECT_NE(order_log().find("B Closing"), std::string::npos) << order_log();
    for (const std::string line : {"cleanup record 99", "cleanup plain line 99", "teardown plain line 99"})
      EXPECT_TRUE(has_event("plug-log-event", from, line)) << line;

    const std::map<std::string, ::zr::reports::Report> written = written_reports();
    ASSERT_EQ(written.size(), 2u);
    for (const std::string slot : {"A", "B"}) {
      ASSERT_TRUE(written.contains(slot)) << slot;
      const ::zr::reports::Report& report = written.at(slot);
      EXPECT_EQ(report.outcome, job::Outcome::Stop) << slot;
      size_t closings = 0;
      for (const ::zr::reports::Phase& p : report.phases) {
        if (p.name != "Closing") continue;
        ++closings;
        EXPECT_EQ(p.outcome, job::Outcome::Pass) << slot << ": " << p.error.value_or("");
        EXPECT_EQ(p.measurements.size(), 1u) << slot;
      }
      EXPECT_EQ(closings, 1u) << slot;
    }
  }
}

// A stop or kill just before and just after the start registers its run:
// either the stop or kill finds the handles or the start sees the flag;
// one end triple, nothing left registered or running.
TEST_F(RunControl, StopOrKillAtRegistration) {
  for (const bool registered : {false, true}) {
    for (const bool kill : {false, true}) {
      SCOPED_TRACE(fmt::format("{} {} registration", kill ? "kill" : "stop", registered ? "after" : "before"));
      const size_t from = app_.events().size();
      bool fired = false;
      registry_.options.at_registration = [&](const std::string& id, bool now) {
        if (now != registered || fired) return;
        fired = true;
        EXPECT_TRUE(kill ? kill_execution(&app_, id, registry_) : stop_execution(&app_, id, registry_));
      };
      Result<std::string> id = start(procedure_yaml("record"), {"A"}, PrefillUnits{});
      registry_.options.at_registration = {};
      EXPECT_TRUE(fired);
      const std::string started = first_id(from);
      if (!id) {
        EXPECT_EQ(id.error(), "Initialization cancelled");
      }
      wait_for_end(from);
      one_end(from, started);
      EXPECT_EQ(statuses(from), (std::vector<std::string>{"initializing", "failed"}));
      ASSERT_TRUE(wait_for([&] { return !registry_.holds(started); }));
    }
  }
}

// A phase's daemon (testdata/daemon_phases.py: in a session of its own,
// its starter gone): the desktop application is a child subreaper from its
// start (as this test makes itself), so the daemons are adopted, and end
// with their run.
TEST_F(RunControl, APhasesDaemonEndsWithItsRun) {
  ASSERT_TRUE(process::become_subreaper());
  const std::string yaml =
      "name: Daemons\nversion: \"1.0\"\nmain:\n  - name: Daemon\n    python: daemon_phases:leaves_daemon\n"
      "execution:\n  workers: 2\n";
  Result<std::string> id = start(yaml, {"A", "B"}, PrefillUnits{});
  ASSERT_TRUE(id) << id.error();
  wait_for_end();
  EXPECT_EQ(member(one_end(0, *id), "status").text, "complete");
  for (const std::string slot : {"A", "B"}) {
    pid_t daemon = 0;
    std::ifstream(dir_->path() / ("daemon-" + slot + ".pid")) >> daemon;
    ASSERT_GT(daemon, 0) << slot;
    const std::string stat = "/proc/" + std::to_string(daemon) + "/stat";
    EXPECT_TRUE(wait_for([&] { return test::read_proc_file(stat).empty(); })) << "the daemon of " << slot << " lives";
    ::kill(daemon, SIGKILL);
  }
}

// The application handle of a test that acts in the middle of a start: each
// event goes to `on_emit` before it is recorded.
class EmitHook final : public shell::AppHandle {
 public:
  explicit EmitHook(shell::RecordingAppHandle& app) : app_(app) {}
  std::function<void(std::string_view name, const doc::Node& payload)> on_emit;

  Result<void> emit(std::string_view event_name, doc::Node payload) override {
    if (on_emit) on_emit(event_name, payload);
    return app_.emit(event_name, std::move(payload));
  }
  Result<fs::path> resource_path(std::string_view relative) override { return app_.resource_path(relative); }
  Result<fs::path> config_dir() override { return app_.config_dir(); }
  Result<shell::SidecarCommand> sidecar(std::string_view program) override { return app_.sidecar(program); }

 private:
  shell::RecordingAppHandle& app_;
};

// Operator units and no slot at all: nothing waits for the operator, so a
// stop or kill that comes once the start is "ready" (before it has answered)
// acts on the registered run, which ends once, and leaves nothing.
TEST_F(RunControl, StopOrKillOfAStartWithoutSlots) {
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill ? "kill" : "stop");
    const size_t from = app_.events().size();
    EmitHook hooked(app_);
    bool fired = false;
    hooked.on_emit = [&](std::string_view name, const doc::Node& payload) {
      if (fired || name != "initialization-status-event" || member(payload, "status").text != "ready") return;
      fired = true;
      const std::string id = member(payload, "execution_id").text;
      EXPECT_TRUE(registry_.pending_unit_inputs->entries.empty());
      EXPECT_TRUE(kill ? kill_execution(&app_, id, registry_) : stop_execution(&app_, id, registry_));
    };
    Result<std::string> id = execute_parallel_runs(&hooked, procedure(procedure_yaml("sleeps", kSerialRule)), folder(),
                                                   {}, std::nullopt, std::nullopt, std::nullopt, registry_);
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(fired);
    EXPECT_FALSE(has_event("unit-input-request-event", from));
    wait_for_end(from);
    const doc::Node complete = one_end(from, *id);
    EXPECT_NE(member(complete, "error").text, "Execution cancelled during unit identification");
    EXPECT_NE(member(complete, "error").text, "Execution killed during unit identification");
    ASSERT_TRUE(wait_for([&] { return !registry_.holds(*id) && test::own_children().empty(); }));
  }
}

TEST_F(RunControl, StopOrKillDuringThePreparation) {
  for (const bool kill : {false, true}) {
    const size_t from = app_.events().size();
    Result<std::string> id = std::unexpected(std::string("not started"));
    std::thread starter([&] { id = start(procedure_yaml("record"), {"A", "B"}, PrefillUnits{}); });
    ASSERT_TRUE(wait_for([&] { return has_event("initialization-status-event", from); }));
    const std::string started = first_id(from);
    EXPECT_TRUE(kill ? kill_execution(&app_, "pending", registry_) : stop_execution(&app_, "pending", registry_));
    starter.join();
    if (!id) {
      const doc::Node complete = one_end(from, started);
      EXPECT_EQ(member(complete, "status").text, "cancelled");
      EXPECT_EQ(member(complete, "error").text, id.error());
    } else {
      // The stop or kill met the registered run.
      wait_for_end(from);
      one_end(from, started);
    }
  }
}

TEST_F(RunControl, AKillDoesNotWaitForThePreparation) {
  // uv that would take a minute: the kill ends it, and the start answers
  // with nothing left running.
  const fs::path slow_uv = dir_->path() / "slow_uv.sh";
  std::ofstream(slow_uv) << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(slow_uv, fs::perms::owner_all);
  shell::RecordingAppHandle app(kSourceDir, kSourceDir);
  app.map_sidecar("uv", slow_uv.string());
  Result<std::string> id = std::unexpected(std::string("not started"));
  std::thread starter([&] {
    id = execute_parallel_runs(&app, procedure(procedure_yaml("record")), folder(), {"A"}, 1, std::nullopt,
                               PrefillUnits{}, registry_);
  });
  // The slow uv by its name: a child of an earlier test that is still
  // being reaped must not hide it.
  ASSERT_TRUE(wait_for([&] {
    const std::vector<test::ProcessInfo> children = test::children_of(::getpid());
    return std::any_of(children.begin(), children.end(), [](const test::ProcessInfo& p) {
      return p.state != 'Z' && (p.command.starts_with("sleep 60") || p.command.find("slow_uv.sh") != std::string::npos);
    });
  })) << "uv never started";
  EXPECT_TRUE(kill_execution(&app, "pending", registry_));
  starter.join();
  ASSERT_FALSE(id);
  EXPECT_TRUE(test::own_children().empty());
  std::vector<std::string> names;
  for (const auto& e : app.events()) names.push_back(e.name);
  EXPECT_EQ(names.back(), "orchestrator-teardown-complete-event");
  EXPECT_EQ(std::count(names.begin(), names.end(), "execution-complete-event-payload"), 1);
  registry_.tasks.join_all();  // a clean-up thread must not outlive `app`
}

TEST_F(RunControl, FailedStartsReportTheirEndAndLeaveNothing) {
  {
    // The initialisation fails: no such procedure folder.
    Result<std::string> id = execute_parallel_runs(&app_, procedure(procedure_yaml("record")), folder() + "/missing",
                                                   {"A"}, 1, std::nullopt, PrefillUnits{}, registry_);
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().starts_with("Failed to initialize workers: ")) << id.error();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"initializing", "failed"}));
    const doc::Node complete = one_end(0, first_id());
    EXPECT_EQ(member(complete, "error").text, id.error());
  }
  {
    // Planning fails after "ready": the run is shut down and deregistered.
    const size_t from = app_.events().size();
    std::vector<std::string> slots;
    for (int i = 0; i < 100; ++i) slots.push_back(fmt::format("S{}", i));
    Result<std::string> id = execute_parallel_runs(&app_, procedure(procedure_yaml("record", "", 101)), folder(),
                                                   slots, 1, std::nullopt, PrefillUnits{}, registry_);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "Failed to submit procedure: Job queue size limit exceeded (10000)");
    EXPECT_EQ(statuses(from), (std::vector<std::string>{"initializing", "ready"}));
    EXPECT_EQ(member(one_end(from, first_id(from)), "error").text, id.error());
  }
  {
    // Nobody answers within the (shortened) limit.
    registry_.options.unit_input_limit = 300ms;
    const size_t from = app_.events().size();
    Result<std::string> id = start(procedure_yaml("record"), {"A"}, std::nullopt);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error(), "Unit input timeout: no serial number received within 5 minutes");
    EXPECT_EQ(statuses(from), (std::vector<std::string>{"initializing"}));
    EXPECT_EQ(member(one_end(from, first_id(from)), "error").text, id.error());
  }
}

TEST_F(RunControl, BadInputIsRefusedBeforeAnythingStarts) {
  registry_.options.validate_slot_names = [](std::span<const std::string> slots) {
    std::vector<validation::ValidationDiagnostic> out;
    for (const std::string& s : slots)
      if (s.empty()) out.push_back(validation::ValidationDiagnostic::error("invalid-slot-name", "empty", 0, 0, 0));
    validation::ValidationDiagnostic warning;
    warning.severity = validation::DiagnosticSeverity::Warning;
    warning.message = "only a warning";
    out.push_back(warning);
    return out;
  };
  const std::string yaml = procedure_yaml("record");
  struct Case {
    std::string procedure_file;
    std::vector<std::string> slots;
    std::optional<uint32_t> workers;
    std::string error;
  };
  const std::vector<Case> cases = {
      {folder() + "/nothing.yaml", {"A"}, std::nullopt, "Failed to load procedure: "},
      {procedure(yaml), {"", "B", ""}, std::nullopt, "Slot validation failed:\n• empty\n• empty"},
      {procedure(yaml), {"A"}, 0u, "Worker count must be between 1 and 256, got 0"},
      {procedure(yaml), {"A"}, 257u, "Worker count must be between 1 and 256, got 257"},
  };
  for (const Case& c : cases) {
    Result<std::string> id = execute_parallel_runs(&app_, c.procedure_file, folder(), c.slots, c.workers,
                                                   std::nullopt, PrefillUnits{}, registry_);
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().starts_with(c.error)) << id.error();
  }
  // A ready-made unit that breaks a rule: nothing started, no end.
  Result<std::string> id = start(procedure_yaml("record", kSerialRule), {"A"}, PrefillUnits{});
  EXPECT_EQ(id.error(), "Serial Number cannot be empty");
  for (const auto& e : app_.events()) EXPECT_EQ(e.name, "unit-input-auto-event");
  zr::log::CaptureSink logs;
  EXPECT_TRUE(kill_execution(&app_, "no-such-run", registry_));
  EXPECT_TRUE(stop_execution(&app_, "pending", registry_));
  bool logged = false;
  for (const auto& r : logs.records()) logged |= r.message == "Killing process aborted: Orchestrator state not found";
  EXPECT_TRUE(logged);
  EXPECT_TRUE(registry_.pending_initializations->entries.empty());
  EXPECT_TRUE(registry_.pending_unit_inputs->entries.empty());
}

TEST_F(RunControl, StopsAndKillsAtRandomMomentsNeverHangOrLeak) {
  int rounds = 20;
  if (const char* env = std::getenv("ZR_RUN_CONTROL_ROUNDS")) rounds = std::atoi(env);
  std::mt19937 random(std::random_device{}());
  for (int round = 0; round < rounds; ++round) {
    const bool operator_units = random() % 2 == 0;
    const bool kill = random() % 2 == 0;
    // Half of the runs have plugs of both scopes that talk while they stop.
    const bool plugged = random() % 2 == 0;
    const auto delay = std::chrono::milliseconds(random() % 2500);
    SCOPED_TRACE(fmt::format("round {}: {} units{}, {} after {} ms", round, operator_units ? "operator" : "ready-made",
                             plugged ? ", plugs" : "", kill ? "kill" : "stop", delay.count()));
    const std::string yaml =
        plugged ? procedure_yaml("short_sleep", kTalkativePlugs, 1, "reads_both") : procedure_yaml("short_sleep");
    const size_t from = app_.events().size();
    Result<std::string> id = std::unexpected(std::string("not started"));
    std::atomic<bool> answered = false;
    std::thread starter([&] {
      id = start(yaml, {"A", "B"},
                 operator_units ? std::nullopt : std::optional<PrefillUnits>(PrefillUnits{}));
      answered = true;
    });
    // The moment is counted from the start's registration: a stop or kill
    // before it finds nothing to act on, and operator units nobody enters
    // would then keep the start waiting for its whole limit.
    EXPECT_TRUE(wait_for([&] {
      std::lock_guard lock(registry_.pending_initializations->mutex);
      return answered || !registry_.pending_initializations->entries.empty();
    }));
    if (operator_units) {
      std::this_thread::sleep_for(delay / 2);
      const std::string started = first_id(from);
      if (!started.empty()) {
        (void)submit_unit_input(started, "A", {}, registry_);
        (void)submit_unit_input(started, "B", {}, registry_);
      }
    }
    std::this_thread::sleep_for(operator_units ? delay / 2 : delay);
    const std::string target = answered ? (id ? *id : "pending") : "pending";
    EXPECT_TRUE(kill ? kill_execution(&app_, target, registry_) : stop_execution(&app_, target, registry_));
    starter.join();
    const std::string started = first_id(from);
    if (!id && statuses(from).empty()) {
      // Failed before "initializing": no end.
      EXPECT_FALSE(has_event("execution-complete-event-payload", from));
    } else {
      wait_for_end(from);
      one_end(from, started);
    }
    ASSERT_TRUE(wait_for([&] { return !registry_.holds(started) && test::own_children().empty(); }));
  }
}

}  // namespace
}  // namespace zr::execution::commands
