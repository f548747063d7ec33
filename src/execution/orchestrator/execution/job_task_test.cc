// The job launch and its job task with real Python workers running the
// fixture phases: the record, the "running" announcement and the
// completion event; an allocation that fails; a time-out with its
// watchdog warning and the worker's replacement; a crashed worker replaced
// and a replacement that fails to start; a stop of the run mid-phase; the
// plug services of a job with a plug.
#include "execution/orchestrator/execution/job_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "core/time.h"
#include "doc/json.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/worker/testdata/worker_test_support.h"
#include "plugs/testdata/plug_test_support.h"

namespace zr::execution::orchestrator::execution {
namespace {

using namespace std::chrono_literals;
using worker::test_support::kSecret;
using worker::test_support::member;
using worker::test_support::python_job;

// The default target of lines(), so a test's counts leave out what other modules log. The plug
// test passes the manager's and the guard's targets itself.
constexpr std::string_view kTarget = kExecutionLogTarget;

// Compares whole messages, not parts of them, so a wrong number, slot or phase name in a log line
// gives a count of 0.
size_t count_of(const std::vector<std::string>& lines, std::string_view text) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
}

std::vector<std::string> lines(const zr::log::CaptureSink& sink, zr::log::Level level, std::string_view target = kTarget) {
  return plugs::test_support::messages(sink, level, target);
}

// The fixture plays the scheduling round around real launches: make() builds the run, launch()
// takes the worker and permit as a round does, next_event() takes the completion, finish() ends
// tasks and workers. The event is sent before the task gives its plugs back and drops its guard,
// so a test calls join_all() before it checks what the end of a task leaves behind.
class JobLaunch : public worker::test_support::WorkerFixture {
 protected:
  // An orchestrator with `count` started workers over the fixture phases.
  std::unique_ptr<Orchestrator> make(size_t count) {
    auto o = std::make_unique<Orchestrator>(Orchestrator::create(
        count, procedure_dir().string(), "exec-1", "run-1", procedure::schema::ProcedureDefinition{}, kSecret));
    // The launch copies this into the task's inputs, where a replacement worker takes it. Left
    // empty, a replacement would prepare an environment of its own. A test may still change it
    // between make() and launch().
    o->python_interpreter = python();
    for (const auto& w : o->workers->workers) {
      // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns
      // a value.
      Status<> s = w->start_with_python(python(), &app_);
      EXPECT_TRUE(s) << s.error();
    }
    return o;
  }

  // The launch as the scheduling round makes it: worker assigned, permit taken.
  Status<> launch(Orchestrator& o, const job::Job& job, uint64_t worker_id, shell::AppHandle* app) {
    {
      // The lock ends with this block, since spawn_job_execution() takes the same mutex on this
      // thread and would otherwise block on itself.
      std::unique_lock lock(o.state->mutex);
      EXPECT_TRUE(o.state->value.worker_tracker.assign_job(worker_id, job.id));
    }
    std::optional<runtime::Semaphore::Permit> permit = o.job_semaphore->try_acquire();
    EXPECT_TRUE(permit);
    std::shared_ptr<worker::Worker> w;
    {
      std::shared_lock lock(o.workers->mutex);
      // The shared handle is copied under the lock, so the worker stays alive for the task even
      // when a replacement takes its place in the list.
      w = o.workers->workers[worker_id];
    }
    // The launch consumes its job, so it gets a copy and the test keeps its own for comparing ids.
    // The permit moves in as well: the launch releases it after the spawn, and an early error
    // return destroys it.
    return o.spawn_job_execution(job::Job(job), worker_id, std::move(w), std::move(*permit), app);
  }

  static JobCompletionEvent next_event(Orchestrator& o) {
    // The 30 seconds are an upper bound, so that a lost event fails the test and does not hang it.
    runtime::Received<JobCompletionEvent> r = o.completion_rx->recv_until(runtime::Deadline::after(30s), {});
    if (!r.has_value()) {
      ADD_FAILURE() << "no completion event";
      return JobCompletionEvent{};
    }
    return std::move(*r.value);
  }

  // Ends every task and stops every worker.
  static void finish(Orchestrator& o) {
    // The order matters: the stop ends a phase that is still running, the join waits for its task,
    // and only then is the worker list final, because no task is left that could put a replacement
    // in.
    o.job_tasks->stop_all();
    o.job_tasks->join_all();
    std::vector<std::shared_ptr<worker::Worker>> list;
    {
      // The list is copied so that the shutdowns below run without the lock, the same rule the job
      // task keeps.
      std::shared_lock lock(o.workers->mutex);
      list = o.workers->workers;
    }
    for (const auto& w : list) w->shutdown();
  }

  // Parses the announcements back from the JSON the app handle recorded. A launch with a null app
  // adds none.
  std::vector<doc::Node> progress_events() const {
    std::vector<doc::Node> out;
    for (const auto& e : app_.events())
      if (e.name == "job-progress-event") out.push_back(doc::parse_json(e.json).value());
    return out;
  }
};

// Two launches on one worker: the first with an app and a slot that has history, the second with
// neither, as in the command-line run.
TEST_F(JobLaunch, RecordsAnnouncesAndReportsTheResult) {
  zr::log::CaptureSink sink;
  auto o = make(1);
  types::UnitInfo unit;
  unit.serial_number = "SN1";
  unit.status = "active";
  // The launch takes the unit from this map by slot id, so the job below is built without one and
  // must come back with it.
  o->unit_infos = {{"A", unit}};
  // An earlier attempt of the slot, finished.
  const Uuid earlier = new_uuid_v4();
  {
    std::unique_lock lock(o->state->mutex);
    state::JobInfo& info = o->state->value.job_info[earlier];
    info.phase_key = "prep";
    info.slot_id = "A";
    job::JobResult& r = o->state->value.results[earlier];
    // 1250 - 1000 gives the duration_ms of 250 expected in the job's previous results, filed under
    // the phase key "prep". The outcome is not set here, and a default result reads as "pass".
    r.started_at = from_unix_millis(1000);
    r.completed_at = from_unix_millis(1250);
  }

  job::Job job = python_job("passes", "A");
  job.timeout_ms = 30000;
  job.retry_count = 2;
  ASSERT_TRUE(launch(*o, job, 0, &app_));
  {
    std::shared_lock lock(o->state->mutex);
    ASSERT_TRUE(o->state->value.job_info.contains(job.id));
    state::JobInfo recorded = o->state->value.job_info.at(job.id);
    EXPECT_TRUE(recorded.started_at.has_value());
    // The launch stamps the start from the clock, so the time is checked for presence and then
    // cleared before the rest is compared with a record built from the job.
    recorded.started_at.reset();
    EXPECT_EQ(recorded, state::JobInfo::from_job(job));
  }
  // Announced before the task started: the event is there on return.
  std::vector<doc::Node> events = progress_events();
  ASSERT_EQ(events.size(), 1u);
  const doc::Node& p = events[0];
  EXPECT_EQ(member(p, "job_id").text, job.id.to_string());
  EXPECT_EQ(member(p, "slot_id").text, "A");
  EXPECT_EQ(member(p, "phase_key").text, "passes");
  EXPECT_EQ(member(p, "phase_name").text, "Phase passes");
  EXPECT_EQ(member(p, "status").text, "running");
  // The reader's unsigned field; worker numbers start at 0, so 0 is a real worker here and not a
  // missing value.
  EXPECT_EQ(member(p, "worker_id").u, 0u);
  EXPECT_EQ(member(p, "started_at").kind, doc::Kind::String);
  EXPECT_EQ(member(p, "timeout_ms").u, 30000u);
  EXPECT_TRUE(member(p, "outcome").is_null());
  EXPECT_EQ(member(p, "retry_count").u, 2u);
  EXPECT_TRUE(member(p, "error").is_null());

  JobCompletionEvent event = next_event(*o);
  EXPECT_EQ(event.job_id, job.id);
  EXPECT_EQ(event.worker_id, 0u);
  EXPECT_FALSE(event.timed_out_after_ms);
  ASSERT_TRUE(event.result) << event.result.error();
  EXPECT_EQ(event.result->retry_count, 2u);
  // The task ran the job with its inputs filled in.
  EXPECT_EQ(event.job.unit_info, unit);
  EXPECT_EQ(event.result->unit_info, unit);
  EXPECT_EQ(event.job.previous_results,
            (std::map<std::string, std::string>{{"prep", R"({"duration_ms":250,"outcome":"pass"})"}}));
  // All permits are back: the launch gave its own back on return.
  std::vector<runtime::Semaphore::Permit> permits;
  // Taking the full number of permits proves that none is still held: with one missing, the last
  // round of the loop would fail.
  for (size_t i = 0; i < kJobPermits; ++i) {
    std::optional<runtime::Semaphore::Permit> permit = o->job_semaphore->try_acquire();
    ASSERT_TRUE(permit) << i;
    permits.push_back(std::move(*permit));
  }
  // Gives the permits back, because the second launch below has to take one.
  permits.clear();

  // The command-line run: nothing emitted, the job still runs. A shared
  // job names its slot "<shared>".
  {
    std::unique_lock lock(o->state->mutex);
    // No scheduling loop runs here to free the worker after its event, so the test does it.
    // Otherwise worker 0 would still be assigned to the first job when launch() assigns it again.
    o->state->value.worker_tracker.release_by_job(job.id);
  }
  job::Job shared = python_job("passes", std::nullopt);
  ASSERT_TRUE(launch(*o, shared, 0, nullptr));
  JobCompletionEvent second = next_event(*o);
  EXPECT_EQ(second.job_id, shared.id);
  EXPECT_TRUE(second.result);
  // Still the one event of the first launch, so the null app emitted nothing.
  EXPECT_EQ(progress_events().size(), 1u);
  o->job_tasks->join_all();
  const std::vector<std::string> debug = lines(sink, zr::log::Level::Debug);
  EXPECT_EQ(count_of(debug, "Starting phase 'Phase passes' for A (timeout: 30000ms)"), 1u);
  EXPECT_EQ(count_of(debug, "Starting phase 'Phase passes' for <shared> (no timeout)"), 1u);
  // The first job's warning point is 30000 * 75 / 100 = 22500 ms, far beyond what the phase needs.
  // The second has no time-out and so no warning point.
  EXPECT_TRUE(lines(sink, zr::log::Level::Warn).empty()) << "a job done before 75% of its time-out gets no warning";
  finish(*o);
}

// The allocation comes before the record, the announcement and the spawn, so its error return must
// leave none of the three.
TEST_F(JobLaunch, AFailedAllocationLeavesNothingBehind) {
  auto o = make(1);
  // The plug is known but has no free instance, which makes the allocation fail with the message
  // checked below.
  o->resource_manager->manager->set_free_pool("psu", {});
  job::Job job = python_job("passes", "A");
  job.available_plugs = {"psu"};
  Status<> s = launch(*o, job, 0, &app_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "No available instances of psu");
  {
    std::shared_lock lock(o->state->mutex);
    EXPECT_TRUE(o->state->value.job_info.empty());
  }
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(o->job_tasks->size(), 0u);
  // Empty, and not closed: the orchestrator still holds the sending side, and no task was started
  // to send anything.
  EXPECT_EQ(o->completion_rx->try_recv().status, runtime::RecvStatus::Empty);
  EXPECT_TRUE(o->resource_manager->manager->allocations().empty());
  EXPECT_TRUE(o->job_semaphore->try_acquire()) << "the permit was released";
  finish(*o);
}

// Uses worker 1 of two, so the checks also show that the replacement lands at the number of the
// worker that timed out.
TEST_F(JobLaunch, ATimeOutReplacesTheWorkerAndWarnsOnceBefore) {
  zr::log::CaptureSink sink;
  auto o = make(2);
  const std::shared_ptr<worker::Worker> before = o->workers->workers[1];
  // Read before the launch, because the task shuts this worker down and its pid is -1 from then
  // on.
  const pid_t old_pid = before->pid();
  job::Job job = python_job("slow", "A");
  // Chosen for the rounding: 1001 * 75 / 100 is 750.75, cut to 750, which leaves the 251 ms named
  // in the warning.
  job.timeout_ms = 1001;
  ASSERT_TRUE(launch(*o, job, 1, &app_));
  JobCompletionEvent event = next_event(*o);
  ASSERT_FALSE(event.result);
  EXPECT_EQ(event.result.error(), "Phase timed out after 1001 milliseconds");
  EXPECT_EQ(event.timed_out_after_ms, 1001u);
  EXPECT_EQ(event.worker_id, 1u);
  o->job_tasks->join_all();
  {
    std::shared_lock lock(o->workers->mutex);
    const auto& now = o->workers->workers[1];
    // A different object, not the old worker started again. The launch picks a job's thread by the
    // worker's address, so a new object also gets a thread of its own.
    EXPECT_NE(now, before);
    EXPECT_GT(now->pid(), 0) << "the replacement is started";
    EXPECT_NE(now->pid(), old_pid);
    EXPECT_TRUE(o->workers->failed.empty());
  }
  EXPECT_EQ(before->pid(), -1) << "the timed-out worker was stopped";
  const std::vector<std::string> warn = lines(sink, zr::log::Level::Warn);
  EXPECT_EQ(count_of(warn, "Phase 'Phase slow' for A has been running for 750ms, will timeout in 251ms"), 1u);
  // The count above would miss a second warning with other numbers; the total does not.
  EXPECT_EQ(warn.size(), 1u) << fmt::format("{}", fmt::join(warn, " | "));
  const std::vector<std::string> info = lines(sink, zr::log::Level::Info);
  EXPECT_EQ(count_of(info, "Phase 'Phase slow' for A timed out after 1001ms - killing worker"), 1u);
  EXPECT_EQ(count_of(info, "Created and started new worker 1 to replace timed-out worker"), 1u);
  finish(*o);
}

TEST_F(JobLaunch, ATimeOutWhileTheRunStopsReplacesNothingButIsReported) {
  zr::log::CaptureSink sink;
  auto o = make(1);
  const std::shared_ptr<worker::Worker> before = o->workers->workers[0];
  {
    std::unique_lock lock(o->state->mutex);
    // Only the state's flag is set; the tasks' stop token is not fired. The phase therefore runs
    // into its time-out, and the task finds the flag when it comes to the replacement.
    o->state->value.stopping = true;
  }
  job::Job job = python_job("slow", std::nullopt);
  job.timeout_ms = 300;
  ASSERT_TRUE(launch(*o, job, 0, nullptr));
  JobCompletionEvent event = next_event(*o);
  EXPECT_EQ(event.result.error(), "Phase timed out after 300 milliseconds");
  o->job_tasks->join_all();
  EXPECT_EQ(o->workers->workers[0], before);
  // The old worker is stopped although nothing replaces it, so its place in the list holds a
  // worker without a process.
  EXPECT_EQ(before->pid(), -1);
  EXPECT_EQ(count_of(lines(sink, zr::log::Level::Debug),
                     "Skipping worker replacement after timeout - orchestrator shutting down or already shut down"),
            1u);
  EXPECT_EQ(count_of(lines(sink, zr::log::Level::Info),
                     "Phase 'Phase slow' for <shared> timed out after 300ms - killing worker"),
            1u);
  // 300 * 75 / 100 = 225 ms, with 75 ms left.
  EXPECT_EQ(count_of(lines(sink, zr::log::Level::Warn),
                     "Phase 'Phase slow' for <shared> has been running for 225ms, will timeout in 75ms"),
            1u);
  finish(*o);
}

// However late the watchdog's own thread runs, a job that ran past three
// quarters of its time-out is warned once, before its time-out is
// handled. Short time-outs leave the watchdog little room, and the jobs
// run side by side, so on a busy machine some watchdog threads run only
// after their call has ended. A command that ends on its own past the
// warning point (`sleep 0.2` under 250 ms) is warned too, whether or not
// it also ran out of time.
TEST_F(JobLaunch, AJobThatRanPastItsWarningPointIsWarnedOnceBeforeItsTimeOutIsHandled) {
  struct Case {
    uint64_t timeout_ms;
    std::string command;
  };
  // The warning point is 250 * 75 / 100 = 187 ms, so a sleep of 200 ms ends after it but before
  // the time-out, unless the machine is slow.
  std::vector<Case> cases = {{250, "sleep 0.2"}};
  // At 1 ms the warning point truncates to 0, so the text reads "running for 0ms, will timeout in
  // 1ms". At 60 ms it is 45, which leaves 15 ms.
  for (uint64_t t = 1; t <= 60; ++t) cases.push_back({t, "sleep 30"});
  // Workers that are never started: a shell phase runs in the task itself,
  // and the stopping run replaces none after a time-out.
  Orchestrator o = Orchestrator::create(cases.size(), procedure_dir().string(), "exec-1", "run-1",
                                        procedure::schema::ProcedureDefinition{}, kSecret);
  {
    std::unique_lock lock(o.state->mutex);
    o.state->value.stopping = true;
  }
  zr::log::CaptureSink sink;
  // The jobs end in no fixed order, so an event is matched to its case by job id.
  std::map<Uuid, size_t> case_of;
  for (size_t i = 0; i < cases.size(); ++i) {
    job::Job job;
    job.id = new_uuid_v4();
    job.root_job_id = job.id;
    job.phase_key = "wait";
    job.phase_name = fmt::format("Wait {}", i);
    job.runtime = job::JobRuntime::Shell;
    job.command = cases[i].command;
    job.procedure_dir = procedure_dir().string();
    job.timeout_ms = cases[i].timeout_ms;
    case_of[job.id] = i;
    // One worker per job: the launch gives each worker object its own thread, and jobs sharing one
    // would wait for each other.
    ASSERT_TRUE(launch(o, job, i, nullptr));
  }
  std::map<size_t, JobCompletionEvent> events;
  for (size_t n = 0; n < cases.size(); ++n) {
    JobCompletionEvent event = next_event(o);
    ASSERT_TRUE(case_of.contains(event.job_id));
    // Reading job_id beside the move is sound: std::move is only a cast, and the event is moved
    // from inside emplace(), after both arguments are evaluated.
    events.emplace(case_of.at(event.job_id), std::move(event));
  }
  o.job_tasks->join_all();

  const std::vector<zr::log::CapturedRecord> records = sink.records();
  for (const auto& [i, event] : events) {
    const Case& c = cases[i];
    SCOPED_TRACE(fmt::format("{} ms, {}", c.timeout_ms, c.command));
    const uint64_t warned_at = watchdog_delay_ms(c.timeout_ms);
    const std::string warning = fmt::format("Phase 'Wait {}' for <shared> has been running for {}ms, will timeout in {}ms",
                                            i, warned_at, c.timeout_ms - warned_at);
    const std::string handled =
        fmt::format("Phase 'Wait {}' for <shared> timed out after {}ms - killing worker", i, c.timeout_ms);
    std::vector<std::string> order;  // this job's warnings and time-out handling, in order
    // A warning is matched by its start only, so that a second one with other numbers would show
    // up in the order too. The closing quote after the number keeps "Wait 1" from matching "Wait
    // 10".
    for (const zr::log::CapturedRecord& r : records)
      if (r.target == kTarget && (r.message == handled || (r.level == zr::log::Level::Warn &&
                                                            r.message.starts_with(fmt::format("Phase 'Wait {}' ", i)))))
        order.push_back(r.message);
    // The 250 ms case may end either way on a busy machine, so the event decides which order is
    // expected. The warning is required in both.
    if (event.timed_out_after_ms) {
      EXPECT_EQ(event.result.error(), fmt::format("Phase timed out after {} milliseconds", c.timeout_ms));
      EXPECT_EQ(order, (std::vector<std::string>{warning, handled}));
    } else {
      ASSERT_TRUE(event.result) << event.result.error();
      EXPECT_NE(c.command, "sleep 30") << "a job that cannot end in time timed out";
      EXPECT_EQ(order, std::vector<std::string>{warning});
    }
  }
  finish(o);
}

TEST_F(JobLaunch, ACrashedWorkerIsReplaced) {
  zr::log::CaptureSink sink;
  auto o = make(1);
  const std::shared_ptr<worker::Worker> before = o->workers->workers[0];
  // The job has no time-out, so the replacement can come only from the error text: "Connection
  // closed" is one of the markers has_crash_marker() looks for.
  job::Job job = python_job("crash", "A");
  ASSERT_TRUE(launch(*o, job, 0, &app_));
  JobCompletionEvent event = next_event(*o);
  ASSERT_FALSE(event.result);
  EXPECT_NE(event.result.error().find("Connection closed"), std::string::npos) << event.result.error();
  EXPECT_FALSE(event.timed_out_after_ms);
  o->job_tasks->join_all();
  {
    std::shared_lock lock(o->workers->mutex);
    EXPECT_NE(o->workers->workers[0], before);
    EXPECT_GT(o->workers->workers[0]->pid(), 0);
    EXPECT_TRUE(o->workers->failed.empty());
  }
  EXPECT_EQ(count_of(lines(sink, zr::log::Level::Warn), "Worker 0 crashed with IPC error, replacing..."), 1u);
  EXPECT_EQ(count_of(lines(sink, zr::log::Level::Info), "Created and started new worker 0 to replace crashed worker"), 1u);
  finish(*o);
}

TEST_F(JobLaunch, AReplacementThatFailsToStartMarksTheWorkerFailed) {
  zr::log::CaptureSink sink;
  auto o = make(1);
  // Set after make(), so the first worker runs on the real interpreter and only the replacement,
  // started from the launch's copy of this path, fails.
  o->python_interpreter = (procedure_dir() / "no-such-python").string();
  job::Job job = python_job("crash", "A");
  ASSERT_TRUE(launch(*o, job, 0, &app_));
  JobCompletionEvent event = next_event(*o);
  ASSERT_FALSE(event.result);
  // The job still reports its own crash; the failed replacement goes to the log and the failed
  // set, not into the event.
  EXPECT_NE(event.result.error().find("Connection closed"), std::string::npos) << event.result.error();
  o->job_tasks->join_all();
  {
    std::shared_lock lock(o->workers->mutex);
    // The crashed worker is not kept: its number holds the new object that never got a process,
    // and the failed set marks that number.
    EXPECT_EQ(o->workers->workers[0]->pid(), -1) << "an un-started worker holds the number";
    EXPECT_EQ(o->workers->failed, std::set<uint64_t>{0});
  }
  const std::vector<std::string> errors = lines(sink, zr::log::Level::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Failed to start replacement worker 0: ")) << errors[0];
  EXPECT_TRUE(lines(sink, zr::log::Level::Info).empty());
  finish(*o);
}

TEST_F(JobLaunch, AStoppedRunReportsTheJobAndReplacesNothing) {
  zr::log::CaptureSink sink;
  auto o = make(1);
  const std::shared_ptr<worker::Worker> before = o->workers->workers[0];
  // No time-out is set, so the stop below is what ends this slow phase.
  job::Job job = python_job("slow", "A");
  ASSERT_TRUE(launch(*o, job, 0, &app_));
  // Gives the phase time to begin, so that the stop meets a running call and not a task that is
  // still starting.
  std::this_thread::sleep_for(300ms);
  o->job_tasks->stop_all();
  JobCompletionEvent event = next_event(*o);
  ASSERT_FALSE(event.result);
  EXPECT_EQ(event.result.error(), worker::kPythonPhaseStoppedError);
  EXPECT_FALSE(event.timed_out_after_ms);
  o->job_tasks->join_all();
  // After a stop the task keeps the worker in the list, whatever state its process is in.
  EXPECT_EQ(o->workers->workers[0], before);
  EXPECT_TRUE(lines(sink, zr::log::Level::Info).empty());
  finish(*o);
}

TEST_F(JobLaunch, AJobWithAPlugUsesItsServicesAndReleasesItOnce) {
  std::ifstream in(plugs::test_support::kTestData / "fixture_plugs.py", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Puts the plug module into the test's directory under the name that the entry
  // "fixture_plugs:ReadyPlug" refers to.
  dir_.write("fixture_plugs.py", text.str());
  zr::log::CaptureSink sink;
  auto o = make(1);
  o->procedure.plugs.push_back({"psu", "PSU", procedure::schema::Scope::All, {"fixture_plugs:ReadyPlug"}, ""});
  auto manager = std::make_shared<plugs::ResourceManager>(procedure_dir(), plugs::test_support::options_for(python()));
  manager->set_plug_scopes({{"psu", false}});
  // The handle's resources give the plug program of the source tree.
  Result<void> created = manager->create_procedure_plugs(o->get_all_plug_configs(), o->get_plug_display_names(), &app_);
  ASSERT_TRUE(created) << created.error();
  // Must come before the launch, which allocates through this cell and hands it on to the task.
  o->resource_manager->manager = manager;

  job::Job job = python_job("passes", "A");
  job.available_plugs = {"psu"};
  ASSERT_TRUE(launch(*o, job, 0, &app_));
  JobCompletionEvent event = next_event(*o);
  ASSERT_TRUE(event.result) << event.result.error();
  // Needed before the release checks: the event is sent first, and the plug services and the guard
  // are given up after it.
  o->job_tasks->join_all();

  const std::string manager_target = "zintrover_studio_lib::plugs::manager";
  const std::vector<std::string> plug_lines = lines(sink, zr::log::Level::Debug, manager_target);
  // The count goes up to 1 for the phase and back to 0 after it, once each; a second release would
  // add another line.
  EXPECT_EQ(count_of(plug_lines, "Phase using plug psu (ref_count: 1)"), 1u);
  EXPECT_EQ(count_of(plug_lines, "Phase done using plug psu (ref_count: 0)"), 1u);
  const uint16_t port = manager->plug_instances().begin()->second.port;
  // The doubled braces are format escapes, so the text ends in a map such as {"psu": 5000}, with
  // the port taken from the manager's own instance.
  EXPECT_EQ(count_of(lines(sink, zr::log::Level::Debug),
                     fmt::format("Started plug services for job {}: {{\"psu\": {}}}", job.id.to_string(), port)),
            1u);
  EXPECT_EQ(count_of(lines(sink, zr::log::Level::Debug, "zintrover_studio_lib::plugs::guard"),
                     fmt::format("Resources released for job {} via Drop", job.id.to_string())),
            1u);
  EXPECT_TRUE(manager->allocations().empty());
  EXPECT_EQ(manager->plug_instances().begin()->second.ref_count, 0u);

  // The job gave back its use of the plug, but the instance outlives the job and is ended here by
  // the test.
  ASSERT_TRUE(manager->destroy_all_scope_plugs(&app_));
  finish(*o);
}

}  // namespace
}  // namespace zr::execution::orchestrator::execution
