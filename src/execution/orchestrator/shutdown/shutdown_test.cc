// The stop and the kill of a run with real worker processes (the real uv
// prepares one procedure folder for the suite): the kill command's path,
// the force path of the shutdown, the graceful stop and the teardown's
// workers.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include "doc/json.h"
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
using procedure::schema::StageScope;
using worker::test_support::kSecret;
using worker::test_support::kSourceDir;
using worker::test_support::member;
using worker::test_support::python_job;

// Spelled out instead of using shutdown::kLogTarget, so changing the module's log target makes the
// log checks here fail.
constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::shutdown::handler";

// Children still running (a zombie waits only for its reap).
std::vector<pid_t> live_children() {
  // Asks the system for this process's direct children, so the answer does not depend on what the
  // orchestrator believes about its workers.
  std::vector<pid_t> out;
  for (const test::ProcessInfo& p : test::children_of(::getpid()))
    if (p.state != 'Z') out.push_back(p.pid);
  return out;
}

// False for a zombie too: a worker that has exited but is not reaped counts as dead.
bool alive(pid_t pid) {
  for (pid_t p : live_children())
    if (p == pid) return true;
  return false;
}

// Builds a job for the tests to place in the state themselves. No slot means the shared one, and
// the stage decides whether a graceful stop keeps the job for the teardown.
job::Job make_job(std::string key, std::optional<std::string> slot, StageScope stage = StageScope::Main) {
  job::Job j = python_job(key, std::move(slot));
  j.stage_scope = stage;
  return j;
}

// An app handle whose worker script can be found only `allowed` times.
class LimitedScriptApp final : public shell::AppHandle {
 public:
  // The inner handle is borrowed and must outlive this one. The other calls are forwarded to it,
  // so events sent through this handle still land in the test's recorder.
  LimitedScriptApp(shell::RecordingAppHandle& inner, int allowed) : inner_(inner), allowed_(allowed) {}
  Result<void> emit(std::string_view name, doc::Node payload) override { return inner_.emit(name, std::move(payload)); }
  Result<fs::path> resource_path(std::string_view relative) override {
    // The count is compared before it is lowered. With allowed = 1 the first call sees 1 and
    // passes, the second sees 0 and fails, which lets one worker find its script and denies the
    // next.
    if (allowed_-- <= 0) return std::unexpected(std::string("resource gone"));
    return inner_.resource_path(relative);
  }
  Result<fs::path> config_dir() override { return inner_.config_dir(); }
  Result<shell::SidecarCommand> sidecar(std::string_view program) override { return inner_.sidecar(program); }

 private:
  shell::RecordingAppHandle& inner_;
  int allowed_;
};

// Gives each test a recording app handle, started workers and a way to plant open jobs in the run
// state without launching them. The tests then call one stop or kill and compare processes,
// events, results and log lines.
class ShutdownTest : public test_support::UvFolderTest {
 protected:
  static void SetUpTestSuite() {
    // The base set-up must come first, as the phase file is written into the folder it prepares.
    UvFolderTest::SetUpTestSuite();
    dir_->write("phases.py", worker::test_support::fixture_phases());
  }
  // Runs after the test body, when the orchestrators declared there are already destroyed, so a
  // worker that neither the stop nor the destructor ended shows up here.
  void TearDown() override { EXPECT_TRUE(live_children().empty()) << "a child outlived its test"; }

  // `count` started workers.
  Orchestrator make(size_t count) {
    // A count of 0 gives an initialized run without workers, for tests that call the teardown
    // directly.
    Orchestrator o = Orchestrator::create(count, dir_->path().string(), "exec", "run", {}, kSecret);
    o.app_handle = &app_;
    Status<> init = o.initialize();
    // EXPECT and not ASSERT, because ASSERT returns nothing and cannot be used in a function with
    // a result.
    EXPECT_TRUE(init) << init.error();
    return o;
  }

  // Must be called before the stop under test, which empties the list. It takes no list lock, so
  // no other thread may be changing the list meanwhile.
  std::vector<pid_t> worker_pids(const Orchestrator& o) {
    std::vector<pid_t> out;
    for (const auto& w : o.workers->workers) out.push_back(w->pid());
    return out;
  }

  // Worker 0 runs `running`; `a`, `b` queued; a delayed retry whose task
  // waits for its stop.
  struct Open {
    // One job for each place a job can wait or run: on a worker, in the queue as a main job, in
    // the queue as a teardown job, and in a delayed retry. Closing them together adds 4 to the
    // completed count.
    job::Job running = make_job("run", "A");
    job::Job a = make_job("qa", "A");
    job::Job b = make_job("qb", std::nullopt, StageScope::TeardownAll);
    job::Job retry = make_job("late", "B");
  };
  // An ASSERT that fails in here leaves only this helper, not the test that called it.
  void open_jobs(Orchestrator& o, Open& open, std::atomic<bool>* retry_stopped) {
    std::unique_lock lock(o.state->mutex);
    state::OrchestratorState& s = o.state->value;
    // The running job is planted by hand, as its info plus an assignment to worker 0; nothing is
    // sent to the worker process.
    s.job_info.insert_or_assign(open.running.id, state::JobInfo::from_job(open.running));
    ASSERT_TRUE(s.worker_tracker.assign_job(0, open.running.id));
    s.enqueue_job(open.a);
    s.enqueue_job(open.b);
    open.retry.retry_count = 1;
    // The task ends only when its stop is requested and sets the flag as its last act, so a set
    // flag after the kill shows that the retry was stopped and not left behind. The flag must live
    // until the task is joined.
    s.pending_delayed_retries.push_back(state::PendingDelayedRetry::spawn(open.retry, [retry_stopped](std::stop_token st) {
      while (!st.stop_requested()) std::this_thread::sleep_for(5ms);
      retry_stopped->store(true);
    }));
  }

  // Returns the progress records of the whole test so far, in the order they were sent; other
  // events are left out. A record that is not valid JSON makes value() throw and fails the test.
  std::vector<doc::Node> progress_events() {
    std::vector<doc::Node> out;
    for (const auto& e : app_.events())
      if (e.name == "job-progress-event") out.push_back(doc::parse_json(e.json).value());
    return out;
  }

  // A new fixture object is made for each test, so the recorded events start empty there.
  shell::RecordingAppHandle app_{kSourceDir, kSourceDir};
};

// The messages of `level` this module logged.
std::vector<std::string> own(const ::zr::log::CaptureSink& logs, ::zr::log::Level level) {
  // Filters by target as well as level, so lines from the worker or plug modules do not disturb
  // the exact comparisons.
  std::vector<std::string> out;
  for (const ::zr::log::CapturedRecord& r : logs.records())
    if (r.level == level && r.target == kTarget) out.push_back(r.message);
  return out;
}

// Strings keep their JSON quotes, which keeps a null outcome apart from a string that reads
// "null".
std::string text(const doc::Node& n) { return n.is_null() ? "null" : doc::write_json(n); }

// "id status outcome error" of each event, for comparing sequences.
std::vector<std::string> summary(const std::vector<doc::Node>& events) {
  // Drops fields such as the slot and the worker number; tests that care about those read them
  // from the events directly.
  std::vector<std::string> out;
  for (const doc::Node& e : events)
    out.push_back(text(member(e, "job_id")) + " " + text(member(e, "status")) + " " + text(member(e, "outcome")) +
                  " " + text(member(e, "error")));
  return out;
}
// Quotes the id and the status itself, but takes outcome and error as ready JSON so that null can
// be passed. For example, status stopping with null and null ends in "stopping" null null, with
// quotes around the status alone.
std::string line(const job::Job& j, std::string status, std::string outcome, std::string error) {
  return "\"" + j.id.to_string() + "\" \"" + status + "\" " + outcome + " " + error;
}

TEST_F(ShutdownTest, TheKillCommandKillsEveryWorkerAndClosesEveryJobOnce) {
  ::zr::log::CaptureSink logs;
  Orchestrator o = make(2);
  // Kept before the kill, so the same processes can be checked afterwards.
  const std::vector<pid_t> pids = worker_pids(o);
  for (pid_t p : pids) ASSERT_TRUE(alive(p));
  Open open;
  std::atomic<bool> retry_stopped{false};
  open_jobs(o, open, &retry_stopped);

  // Called on the parts of the orchestrator, as the kill command does, while the object itself
  // stays in use.
  Orchestrator::force_kill_immediate(o.state, o.workers, o.resource_manager, &app_);
  for (pid_t p : pids) EXPECT_FALSE(alive(p)) << p;
  EXPECT_TRUE(retry_stopped.load());
  EXPECT_EQ(o.workers->workers.size(), 2u) << "the workers stay listed";
  {
    std::shared_lock lock(o.state->mutex);
    const state::OrchestratorState& s = o.state->value;
    EXPECT_TRUE(s.stopping && s.force_kill);
    EXPECT_TRUE(s.pending_delayed_retries.empty());
    // A closed retry is marked done under its root job id, not only by leaving the pending list.
    EXPECT_TRUE(s.completed_job_ids.contains(open.retry.root_job_id));
    EXPECT_EQ(s.results.at(open.running.id).error, "Force killed by user");
    EXPECT_EQ(s.results.at(open.b.id).outcome, job::Outcome::Skip) << "teardown jobs are closed too";
    // The four are the running job, the two queued ones and the delayed retry.
    EXPECT_EQ(s.completed_job_count, 4u);
  }
  // The retry comes first because its record is sent before the workers are killed; the running
  // job follows, then the queue in its order. No Stopping record appears on this path.
  const std::vector<std::string> kill_events = {
      line(open.retry, "completed", "\"error\"", "\"Force killed by user\""),
      line(open.running, "completed", "\"stop\"", "\"Force killed by user\""),
      line(open.a, "skipped", "\"skip\"", "\"Force killed by user\""),
      line(open.b, "skipped", "\"skip\"", "\"Force killed by user\""),
  };
  EXPECT_EQ(summary(progress_events()), kill_events);
  EXPECT_EQ(own(logs, ::zr::log::Level::Info),
            (std::vector<std::string>{"Force killing all workers immediately", "Force killing all plug services",
                                      "Execution force killed - all processes terminated"}));

  // The owner's shutdown that follows takes the force path and closes
  // nothing twice.
  ASSERT_TRUE(o.shutdown(&app_));
  // The recorder keeps adding to one list, so an unchanged list means the second kill sent no
  // record at all.
  EXPECT_EQ(summary(progress_events()), kill_events);
  EXPECT_TRUE(o.workers->workers.empty());
  bool logged = false;
  for (const ::zr::log::CapturedRecord& r : logs.records())
    if (r.target == kTarget && r.message == "Force killing execution - no teardown phases will run") logged = true;
  EXPECT_TRUE(logged);
  // The workers were still listed and were killed a second time; that must not be logged as a
  // failure.
  EXPECT_TRUE(logs.messages(::zr::log::Level::Error).empty());
}

TEST_F(ShutdownTest, TheForcePathOfTheShutdown) {
  // The second pass has no app handle: the kill must do the same work and write the same log
  // lines, but send no records.
  for (shell::AppHandle* app : {static_cast<shell::AppHandle*>(&app_), static_cast<shell::AppHandle*>(nullptr)}) {
    SCOPED_TRACE(app != nullptr);
    ::zr::log::CaptureSink logs;
    Orchestrator o = make(2);
    // Both passes share app_, so the records of the first are cut off before comparing. The first
    // pass leaves five; the second must add none.
    const size_t events_before = app_.events().size();
    const std::vector<pid_t> pids = worker_pids(o);
    Open open;
    std::atomic<bool> retry_stopped{false};
    open_jobs(o, open, &retry_stopped);
    {
      std::unique_lock lock(o.state->mutex);
      // Only the flags are set, nothing is killed yet, so shutdown() has to do the whole kill
      // itself.
      o.state->value.stopping = o.state->value.force_kill = true;
    }
    ASSERT_TRUE(o.shutdown(app));
    for (pid_t p : pids) EXPECT_FALSE(alive(p)) << p;
    EXPECT_TRUE(retry_stopped.load());
    EXPECT_TRUE(o.workers->workers.empty());
    std::vector<std::string> infos = own(logs, ::zr::log::Level::Info);
    // One running is the job on worker 0 and two queued are `a` and `b`; the delayed retry is in
    // neither number.
    EXPECT_EQ(infos, (std::vector<std::string>{"Force killing execution - no teardown phases will run",
                                               "Force killing 2 workers (1 running, 2 queued)",
                                               "Force killing all plug services",
                                               "Execution force killed - all processes terminated"}));
    const std::vector<std::string> debugs = logs.messages(::zr::log::Level::Debug);
    EXPECT_NE(std::find(debugs.begin(), debugs.end(), "Force killing worker 1"), debugs.end());
    std::vector<std::string> got = summary(progress_events());
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(events_before));
    if (app == nullptr) {
      EXPECT_TRUE(got.empty());
    } else {
      // Differs from the kill command's sequence in the running job: a Stopping record comes first
      // and the outcome is error, not stop.
      EXPECT_EQ(got, (std::vector<std::string>{
                         line(open.retry, "completed", "\"error\"", "\"Force killed by user\""),
                         line(open.running, "stopping", "null", "null"),
                         line(open.running, "completed", "\"error\"", "\"Force killed by user\""),
                         line(open.a, "skipped", "\"skip\"", "\"Force killed by user\""),
                         line(open.b, "skipped", "\"skip\"", "\"Force killed by user\""),
                     }));
    }
  }
}

TEST_F(ShutdownTest, ARunThatEndedNormallyStopsItsWorkersQuietly) {
  Orchestrator o = make(2);
  const std::vector<pid_t> pids = worker_pids(o);
  ASSERT_TRUE(o.shutdown(&app_));
  for (pid_t p : pids) EXPECT_FALSE(alive(p));
  // With no job open there is nothing to report, even though an app handle was given.
  EXPECT_TRUE(progress_events().empty());
  EXPECT_TRUE(o.workers->workers.empty());
  EXPECT_TRUE(o.state->value.stopping);
  // A second call finds the run stopped and returns at once.
  const auto start = Clock::now();
  ASSERT_TRUE(o.shutdown(&app_));
  // Stopping is set and the list is empty, so the call returns before it reaches any worker stop;
  // the short limit would catch a repeated one.
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_TRUE(progress_events().empty());
}

// Worker 1 of 3 runs a job; two jobs are queued (no teardown).
TEST_F(ShutdownTest, AGracefulStopReportsTheRunningAndWaitingJobs) {
  ::zr::log::CaptureSink logs;
  Orchestrator o = make(3);
  const std::vector<pid_t> pids = worker_pids(o);
  // No slot, so the checks below also cover turning the shared slot's text back into a null
  // slot_id.
  const job::Job running = make_job("run", std::nullopt);
  const job::Job a = make_job("qa", "A");
  const job::Job retry = make_job("late", "B");
  std::atomic<bool> retry_stopped{false};
  {
    std::unique_lock lock(o.state->mutex);
    state::OrchestratorState& s = o.state->value;
    s.job_info.insert_or_assign(running.id, state::JobInfo::from_job(running));
    // Worker 1 and not 0, so a mix-up between a worker's position and its number would show in the
    // worker_id check.
    ASSERT_TRUE(s.worker_tracker.assign_job(1, running.id));
    s.enqueue_job(a);
    s.pending_delayed_retries.push_back(state::PendingDelayedRetry::spawn(retry, [&](std::stop_token st) {
      while (!st.stop_requested()) std::this_thread::sleep_for(5ms);
      retry_stopped = true;
    }));
  }
  const auto start = Clock::now();
  ASSERT_TRUE(o.shutdown(&app_));
  // The stops run in parallel with a limit of one second each, so three workers stay well below
  // this.
  EXPECT_LT(Clock::now() - start, 5s);
  for (pid_t p : pids) EXPECT_FALSE(alive(p));
  EXPECT_TRUE(retry_stopped.load());
  const std::vector<doc::Node> events = progress_events();
  // The retry is reported before the workers stop, the running job before and after its worker's
  // stop, and the queued job last.
  EXPECT_EQ(summary(events), (std::vector<std::string>{
                                 line(retry, "skipped", "\"stop\"", "\"Retry cancelled due to shutdown\""),
                                 line(running, "stopping", "null", "null"),
                                 line(running, "completed", "\"stop\"", "\"Execution stopped by user\""),
                                 line(a, "skipped", "\"skip\"", "\"Execution stopped by user\""),
                             }));
  ASSERT_EQ(events.size(), 4u);
  // The Stopping record names the worker; the Completed record no longer does, because the job has
  // left it.
  EXPECT_EQ(text(member(events[1], "worker_id")), "1");
  EXPECT_EQ(text(member(events[1], "slot_id")), "null");
  EXPECT_EQ(text(member(events[2], "worker_id")), "null");
  EXPECT_EQ(text(member(events[0], "slot_id")), "\"B\"");
  const std::vector<std::string> debugs = logs.messages(::zr::log::Level::Debug);
  EXPECT_NE(std::find(debugs.begin(), debugs.end(), "Emitting status=stopping for phase=Phase run, slot=<shared>"),
            debugs.end());
  EXPECT_NE(std::find(debugs.begin(), debugs.end(), "Emitting outcome=stop for phase=Phase run, slot=<shared>"),
            debugs.end());
  std::shared_lock lock(o.state->mutex);
  EXPECT_EQ(o.state->value.results.at(running.id).error, "Execution stopped by user");
  // The running job, the queued job and the cancelled retry make three.
  EXPECT_EQ(o.state->value.completed_job_count, 3u);
}

TEST_F(ShutdownTest, TeardownWithoutJobsStartsAndStopsItsWorkers) {
  Orchestrator o = make(0);
  {
    std::unique_lock lock(o.state->mutex);
    // Put in the state a stop leaves behind; the teardown must clear the flag again, which the
    // last check confirms.
    o.state->value.stopping = true;
  }
  ASSERT_TRUE(o.execute_teardown_jobs({}, &app_));
  EXPECT_TRUE(o.workers->workers.empty());
  EXPECT_FALSE(o.state->value.stopping);
}

// The second teardown worker cannot start: no teardown runs, the first
// worker is gone again, and the kept job is closed with the start error.
TEST_F(ShutdownTest, TeardownWhoseSecondWorkerCannotStart) {
  Orchestrator o = make(0);
  // One script lookup is allowed, so the first teardown worker gets its script and the second does
  // not.
  LimitedScriptApp limited(app_, 1);
  {
    std::unique_lock lock(o.state->mutex);
    o.state->value.stopping = true;
  }
  const job::Job teardown = make_job("t", "A", StageScope::TeardownEach);
  Status<> r = o.execute_teardown_jobs({teardown}, &limited);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to resolve zr_worker.py: resource gone");
  EXPECT_TRUE(o.state->value.queue.empty());
  // The teardown cannot run, but its job still gets one final result.
  ASSERT_EQ(o.state->value.results.size(), 1u);
  EXPECT_EQ(o.state->value.results.at(teardown.id).error, "Failed to resolve zr_worker.py: resource gone");
  EXPECT_EQ(o.state->value.results.at(teardown.id).outcome, job::Outcome::Error);
  EXPECT_EQ(o.state->value.completed_job_count, 1u);
  // The flag stays set here, unlike after a teardown whose workers started.
  EXPECT_TRUE(o.state->value.stopping);
  EXPECT_TRUE(o.workers->workers.empty());
}

// A teardown job that never becomes ready: the limit passes, the job is
// closed with the time-out result and reported.
TEST_F(ShutdownTest, TeardownLimitClosesWhatIsLeft) {
  Orchestrator o = make(1);
  (void)o.workers->workers[0]->shutdown_with_timeout(1000);
  job::Job stuck = make_job("t", std::nullopt, StageScope::TeardownAll);
  // The dependency is a fresh id that no job has, so it is never fulfilled and the job stays
  // queued until the limit.
  stuck.dependencies.insert(new_uuid_v4());
  stuck.timeout_ms = 5000;
  stuck.retry_count = 1;
  {
    std::unique_lock lock(o.state->mutex);
    // Stands for the kept job, which was counted when it was first queued. Taking it into the
    // teardown must not make this 2.
    o.state->value.total_job_count = 1;
  }
  const auto start = Clock::now();
  Status<> r = o.execute_teardown_jobs_within({stuck}, 1s, &app_);
  // Leaves room for starting the workers on top of the one-second limit.
  EXPECT_LT(Clock::now() - start, 8s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Teardown execution timed out after 1s");
  EXPECT_TRUE(o.workers->workers.empty());
  std::shared_lock lock(o.state->mutex);
  const state::OrchestratorState& s = o.state->value;
  EXPECT_TRUE(s.queue.empty());
  EXPECT_FALSE(s.stopping);
  EXPECT_EQ(s.results.at(stuck.id).error, "Teardown timeout during shutdown");
  EXPECT_EQ(s.results.at(stuck.id).outcome, job::Outcome::Error);
  // The time-out result keeps the job's own retry count instead of starting again from 0.
  EXPECT_EQ(s.results.at(stuck.id).retry_count, 1u);
  EXPECT_EQ(s.completed_job_count, 1u);
  EXPECT_EQ(s.total_job_count, 1u) << "the kept job is not counted again";
  const std::vector<doc::Node> events = progress_events();
  ASSERT_EQ(events.size(), 1u);
  // Compares the whole text, so the field order and the explicit nulls are checked too. The
  // doubled braces are fmt's escape for single ones; the lone pair takes the job id.
  EXPECT_EQ(doc::write_json(events[0]),
            fmt::format(R"({{"job_id":"{}","slot_id":null,"phase_key":"t","phase_name":"Phase t",)"
                        R"("stage_scope":"TeardownAll","status":"completed","worker_id":null,"started_at":null,)"
                        R"("timeout_ms":5000,"outcome":"error","retry_count":1,)"
                        R"("error":"Teardown timeout during shutdown"}})",
                        stuck.id.to_string()));
}

// A kill that comes while the teardown's workers start: no teardown runs.
TEST_F(ShutdownTest, AKillBeforeTheTeardownRunsClosesItsJobs) {
  Orchestrator o = make(0);
  const job::Job t = make_job("t", "A", StageScope::TeardownEach);
  {
    std::unique_lock lock(o.state->mutex);
    // Both flags are set before the call, so the teardown meets the kill at its first look at the
    // state.
    o.state->value.stopping = o.state->value.force_kill = true;
  }
  // A teardown ended by a kill counts as success; the job's Skip result and its record tell what
  // happened.
  ASSERT_TRUE(o.execute_teardown_jobs({t}, &app_));
  EXPECT_TRUE(o.workers->workers.empty());
  std::shared_lock lock(o.state->mutex);
  EXPECT_TRUE(o.state->value.queue.empty());
  EXPECT_EQ(o.state->value.results.at(t.id).outcome, job::Outcome::Skip);
  EXPECT_EQ(summary(progress_events()),
            (std::vector<std::string>{line(t, "skipped", "\"skip\"", "\"Force killed by user\"")}));
}

// The kill command while the teardown loop waits for a job that never
// becomes ready: the loop ends at the kill, the teardown's workers are
// reached and killed, and the job is closed once.
TEST_F(ShutdownTest, AKillDuringTheTeardownLoopEndsIt) {
  Orchestrator o = make(1);
  (void)o.workers->workers[0]->shutdown_with_timeout(1000);
  job::Job stuck = make_job("t", "A", StageScope::TeardownEach);
  stuck.dependencies.insert(new_uuid_v4());
  // Written by the killer thread and read only after its join, so it needs no lock.
  std::vector<pid_t> teardown_pids;
  std::thread killer([&] {
    // Wait until the teardown's workers are installed.
    const auto give_up = Clock::now() + 60s;
    // If the workers never appear, the kill is still sent after 60 seconds, so the test ends; the
    // size check on the pids then fails.
    while (Clock::now() < give_up) {
      {
        std::shared_lock lock(o.workers->mutex);
        // The run was made with one worker and the teardown installs two, so a size of 2 means the
        // new list is in place and not the old one.
        if (o.workers->workers.size() == 2) {
          for (const auto& w : o.workers->workers) teardown_pids.push_back(w->pid());
          break;
        }
      }
      std::this_thread::sleep_for(10ms);
    }
    // The list lock is released by now, as it must be: the kill takes that lock itself.
    Orchestrator::force_kill_immediate(o.state, o.workers, o.resource_manager, &app_);
  });
  const auto start = Clock::now();
  Status<> r = o.execute_teardown_jobs({stuck}, &app_);
  killer.join();
  EXPECT_TRUE(r) << r.error();
  // The time includes starting the workers, so the bound is loose but still below the teardown's
  // own limit.
  EXPECT_LT(Clock::now() - start, 20s) << "the loop did not wait for its 30 s limit";
  ASSERT_EQ(teardown_pids.size(), 2u);
  for (pid_t p : teardown_pids) EXPECT_FALSE(alive(p));
  EXPECT_TRUE(o.workers->workers.empty());
  std::shared_lock lock(o.state->mutex);
  EXPECT_EQ(o.state->value.results.at(stuck.id).outcome, job::Outcome::Skip);
  // Both the kill and the end of the teardown could close this job; one record shows that only one
  // of them did.
  EXPECT_EQ(summary(progress_events()),
            (std::vector<std::string>{line(stuck, "skipped", "\"skip\"", "\"Force killed by user\"")}));
}

// Tests that need a job to really run skip on exactly this error; any other error still fails
// them.
constexpr std::string_view kNoLaunchYet = "Teardown execution failed: The job launch is not built yet";

// Three teardown jobs on the two teardown workers of a run that had three
// workers: two start at once on workers 0 and 1, the third once one of
// them is free; worker 2 never gets one.
TEST_F(ShutdownTest, ThreeTeardownJobsOnTwoWorkers) {
  Orchestrator o = make(3);
  // The old workers are stopped but stay listed, so the teardown has three dead entries to replace
  // with its own two workers.
  for (const auto& w : o.workers->workers) (void)w->shutdown_with_timeout(1000);
  o.python_interpreter.clear();  // the teardown's workers prepare the environment themselves
  std::vector<job::Job> jobs;
  for (const char* slot : {"A", "B", "C"}) {
    job::Job j = python_job("passes", std::string(slot));
    j.stage_scope = StageScope::TeardownEach;
    jobs.push_back(j);
  }
  {
    std::unique_lock lock(o.state->mutex);
    // The three jobs count as already queued in the main run, as kept teardown jobs do.
    o.state->value.total_job_count = 3;
    o.state->value.stopping = true;
  }
  Status<> r = o.execute_teardown_jobs(jobs, &app_);
  if (!r && r.error() == kNoLaunchYet) GTEST_SKIP() << "the job launch is not in this build";
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(o.workers->workers.empty());
  std::shared_lock lock(o.state->mutex);
  const state::OrchestratorState& s = o.state->value;
  EXPECT_FALSE(s.stopping);
  for (const job::Job& j : jobs) {
    ASSERT_TRUE(s.results.contains(j.id)) << j.slot_id.value();
    EXPECT_EQ(s.results.at(j.id).outcome, job::Outcome::Pass);
  }
  // Collected in the order the jobs were started, which is what the three checks below rely on.
  std::vector<std::string> running_workers;
  for (const doc::Node& e : progress_events())
    if (text(member(e, "status")) == "\"running\"") running_workers.push_back(text(member(e, "worker_id")));
  ASSERT_EQ(running_workers.size(), 3u);
  EXPECT_EQ(running_workers[0], "0");
  EXPECT_EQ(running_workers[1], "1");
  // Either worker may be free first, so the check only rules out a number beyond the two teardown
  // workers.
  EXPECT_NE(running_workers[2], "2");
}

// A teardown job still running at the limit gets the time-out result too.
TEST_F(ShutdownTest, ATeardownJobRunningAtTheLimitIsClosed) {
  Orchestrator o = make(2);
  for (const auto& w : o.workers->workers) (void)w->shutdown_with_timeout(1000);
  job::Job slow = python_job("slow", std::nullopt);
  slow.stage_scope = StageScope::TeardownAll;
  // Two seconds is enough for the job to be started and still be running when the limit passes.
  Status<> r = o.execute_teardown_jobs_within({slow}, 2s, &app_);
  if (!r && r.error() == kNoLaunchYet) GTEST_SKIP() << "the job launch is not in this build";
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Teardown execution timed out after 2s");
  EXPECT_TRUE(o.workers->workers.empty());
  {
    std::shared_lock lock(o.state->mutex);
    ASSERT_TRUE(o.state->value.results.contains(slow.id));
    EXPECT_EQ(o.state->value.results.at(slow.id).error, "Teardown timeout during shutdown");
    // Closing the job must also free its worker's entry, or the state would show a busy worker
    // that is gone.
    EXPECT_FALSE(o.state->value.worker_tracker.any_busy());
  }
  // The job task's own end comes after its worker went down.
  o.job_tasks->stop_all();
  o.job_tasks->join_all();
}

// A stop with a main job and two teardown jobs queued: the main job is
// reported skipped before the teardown runs on fresh workers.
TEST_F(ShutdownTest, AGracefulStopRunsTheKeptTeardownJobs) {
  ::zr::log::CaptureSink logs;
  Orchestrator o = make(2);
  const std::vector<pid_t> pids = worker_pids(o);
  // This job could run, so a skipped record shows that the stop held it back because of its stage.
  const job::Job main = make_job("passes", "A");
  job::Job t1 = python_job("passes", "A");
  t1.stage_scope = StageScope::TeardownEach;
  job::Job t2 = python_job("passes", std::nullopt);
  t2.stage_scope = StageScope::TeardownAll;
  {
    std::unique_lock lock(o.state->mutex);
    o.state->value.enqueue_job(main);
    o.state->value.enqueue_job(t1);
    o.state->value.enqueue_job(t2);
    // Stopping is already set while the workers are still listed, so shutdown() must not take its
    // early return here.
    o.state->value.stopping = true;
  }
  ASSERT_TRUE(o.shutdown(&app_));
  for (pid_t p : pids) EXPECT_FALSE(alive(p));
  EXPECT_TRUE(o.workers->workers.empty());
  const std::vector<std::string> infos = own(logs, ::zr::log::Level::Info);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Executing 2 teardown phases before shutdown"), infos.end());
  EXPECT_TRUE(own(logs, ::zr::log::Level::Error).empty());
  const std::vector<doc::Node> events = progress_events();
  ASSERT_FALSE(events.empty());
  // The first record must be the main job's: the queue's skipped jobs are reported before the
  // teardown is started.
  EXPECT_EQ(summary({events[0]})[0], line(main, "skipped", "\"skip\"", "\"Execution stopped by user\""));
  std::shared_lock lock(o.state->mutex);
  const state::OrchestratorState& s = o.state->value;
  for (const job::Job& j : {t1, t2}) {
    ASSERT_TRUE(s.results.contains(j.id));
    EXPECT_EQ(s.results.at(j.id).outcome, job::Outcome::Pass);
  }
  // The kept jobs go through the teardown without being counted a second time, so the two totals
  // meet.
  EXPECT_EQ(s.completed_job_count, s.total_job_count);
}

}  // namespace
}  // namespace zr::execution::orchestrator
