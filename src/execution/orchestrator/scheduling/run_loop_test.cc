// The run loop and the scheduling round on an orchestrator whose workers
// are not started: the receiver taken once, an empty plan, the kill flag,
// a delayed retry, the stop announcement, a run whose workers all failed,
// and the round's early ends, hand-over and plug set-up failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include "doc/json.h"
#include "execution/orchestrator/orchestrator.h"
#include "features/operator_ui/channels.h"
#include "shell/recording_app_handle.h"
#include "eventually.h"
#include "test_dir.h"

namespace zr::execution::orchestrator {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using job::Job;
using procedure::schema::StageScope;
using shell::RecordingAppHandle;

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::scheduling";

Job make_job(std::optional<std::string> slot, std::string key, StageScope stage = StageScope::Main) {
  return Job::create(std::move(slot), key, key + " name", stage, "phases", "run", {}, {}, {}, std::nullopt,
                     std::nullopt, std::nullopt, {}, {});
}

std::vector<std::string> keys(const std::deque<Job>& jobs) {
  std::vector<std::string> out;
  for (const Job& j : jobs) out.push_back(j.phase_key);
  return out;
}

std::vector<std::string> names(const std::vector<RecordingAppHandle::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

bool has(const std::string& json, const std::string& part) { return json.find(part) != std::string::npos; }

// The text of member `key` of a JSON object ("<null>" for null, "" when
// missing).
std::string member(const std::string& json, std::string_view key) {
  Result<doc::Node> node = doc::parse_json(json);
  if (!node) return "";
  for (const doc::MapEntry& e : node->entries)
    if (e.first.text == key) return e.second.is_null() ? "<null>" : e.second.text;
  return "";
}

std::vector<std::string> lines_at(const ::zr::log::CaptureSink& sink, ::zr::log::Level level) {
  std::vector<std::string> out;
  for (const ::zr::log::CapturedRecord& r : sink.records())
    if (r.level == level && r.target == kTarget) out.push_back(r.message);
  return out;
}

class RunLoop : public ::testing::Test {
 protected:
  Orchestrator make(size_t workers) {
    return Orchestrator::create(workers, dir_.path().string(), "exec", "run", {}, "secret");
  }
  // `jobs` "running" on workers 0, 1, ..., recorded as a launch records them.
  static void record_running(Orchestrator& o, const std::vector<Job>& jobs) {
    std::unique_lock lock(o.state->mutex);
    state::OrchestratorState& s = o.state->value;
    for (size_t w = 0; w < jobs.size(); ++w) {
      s.enqueue_job(jobs[w]);
      s.queue.pop_back();
      s.job_info.insert_or_assign(jobs[w].id, state::JobInfo::from_job(jobs[w]));
      ASSERT_TRUE(s.worker_tracker.assign_job(w, jobs[w].id));
    }
  }
  test::TempDir dir_;
  RecordingAppHandle app_{dir_.path(), dir_.path()};
};

TEST_F(RunLoop, ReceiverTakenOnce) {
  ::zr::log::CaptureSink sink;
  Orchestrator o = make(1);
  ASSERT_TRUE(o.execute_all(&app_));
  const size_t events_after_first = app_.events().size();
  o.start_time.reset();
  Result<events::ExecutionStats> second = o.execute_all(&app_);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Completion receiver already taken");
  EXPECT_TRUE(o.start_time);
  EXPECT_EQ(app_.events().size(), events_after_first);
}

TEST_F(RunLoop, EmptyPlanWritesEverySlotsReport) {
  ::zr::log::CaptureSink sink;
  const fs::path procedure_path = dir_.path() / "procedure.yaml";
  std::ofstream(procedure_path) << "name: Empty\n";
  Orchestrator o = make(2);
  const std::vector<std::string> slots = {"A", "B"};
  ASSERT_TRUE(o.initialize_report_managers(procedure_path, slots, {}));

  Result<events::ExecutionStats> stats = o.execute_all(&app_);
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_TRUE(o.start_time && o.end_time);
  EXPECT_LE(*o.start_time, *o.end_time);

  size_t reports = 0;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir_.path() / "reports"))
    if (e.path().filename() == "report.json") ++reports;
  EXPECT_EQ(reports, 2u);

  std::vector<RecordingAppHandle::Event> events = app_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "execution-complete-event");
  const std::vector<std::string> event_names = names(events);
  EXPECT_EQ(std::count(event_names.begin(), event_names.end(), "execution-complete-event"), 1);

  std::vector<std::string> info = lines_at(sink, ::zr::log::Level::Info);
  const bool summary = std::find(info.begin(), info.end(), "Run PASSED: 0 jobs processed") != info.end() ||
                       std::find(info.begin(), info.end(), "Execution complete: 0 jobs processed") != info.end();
  EXPECT_TRUE(summary) << fmt::format("{}", fmt::join(info, " | "));
}

TEST_F(RunLoop, CommandLineRunEmitsNothing) {
  Orchestrator o = make(1);
  ASSERT_TRUE(o.execute_all(nullptr));
  EXPECT_TRUE(app_.events().empty());
}

TEST_F(RunLoop, ForceKillEndsAtOnce) {
  ::zr::log::CaptureSink sink;
  Orchestrator o = make(1);
  {
    std::unique_lock lock(o.state->mutex);
    o.state->value.enqueue_job(make_job("A", "main"));
    o.state->value.stopping = true;
    o.state->value.force_kill = true;
  }
  // Prompts are the run's by its execution id; another run's stay open.
  features::operator_ui::PendingPrompt prompt = features::operator_ui::UI_RESPONSE_CHANNELS().open("exec", "kill-prompt");
  features::operator_ui::PendingPrompt other = features::operator_ui::UI_RESPONSE_CHANNELS().open("other", "other-prompt");
  ASSERT_TRUE(o.execute_all(&app_));
  EXPECT_EQ(lines_at(sink, ::zr::log::Level::Error),
            (std::vector<std::string>{"Force kill requested, breaking out of execution loop"}));
  EXPECT_EQ(prompt.try_take().status, runtime::RecvStatus::Closed);
  EXPECT_EQ(other.try_take().status, runtime::RecvStatus::Empty);
  EXPECT_EQ(keys(o.state->value.queue), (std::vector<std::string>{"main"}));
  for (const auto& e : app_.events()) EXPECT_NE(e.name, "job-progress-event");
  EXPECT_EQ(app_.events().back().name, "execution-complete-event");
}

TEST_F(RunLoop, DelayedRetryKeepsTheRunAlive) {
  Orchestrator o = make(1);
  // Taken before the delay's thread starts (see CompletionsArriveOnTheChannel).
  const auto began = std::chrono::steady_clock::now();
  {
    std::unique_lock lock(o.state->mutex);
    o.state->value.pending_delayed_retries.push_back(state::PendingDelayedRetry::spawn(
        make_job("A", "retry"), [](std::stop_token stop) { runtime::sleep_for(150ms, stop); }));
  }
  ASSERT_TRUE(o.execute_all(nullptr));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 150ms);
  EXPECT_TRUE(o.state->value.pending_delayed_retries.empty());
}

// A result that demands a stop while one job runs: the announcement goes
// out once however many checks pass, operator prompts are closed, and
// the run ends once the worker is free and stopping is set.
TEST_F(RunLoop, StopAnnouncedOnce) {
  Orchestrator o = make(2);
  Job running = make_job("A", "running");
  Job queued = make_job("A", "queued");
  queued.dependencies = {new_uuid_v4()};
  Job teardown = make_job("A", "teardown", StageScope::TeardownEach);
  {
    std::unique_lock lock(o.state->mutex);
    state::OrchestratorState& s = o.state->value;
    s.job_info.insert_or_assign(running.id, state::JobInfo::from_job(running));
    ASSERT_TRUE(s.worker_tracker.assign_job(1, running.id));
    Job failed = make_job("A", "failed");
    job::JobResult r;
    r.error = "boom";
    s.complete_job_with_info(failed.id, failed, r);
    s.enqueue_job(queued);
    s.enqueue_job(teardown);
  }
  features::operator_ui::PendingPrompt prompt = features::operator_ui::UI_RESPONSE_CHANNELS().open("exec", "stop-prompt");
  std::thread finisher([&] {
    std::this_thread::sleep_for(80ms);
    std::unique_lock lock(o.state->mutex);
    o.state->value.worker_tracker.release_by_job(running.id);
    o.state->value.stopping = true;
  });
  Result<events::ExecutionStats> stats = o.execute_all(&app_);
  finisher.join();
  ASSERT_TRUE(stats);
  EXPECT_EQ(prompt.try_take().status, runtime::RecvStatus::Closed);

  std::vector<RecordingAppHandle::Event> progress;
  for (const auto& e : app_.events())
    if (e.name == "job-progress-event") progress.push_back(e);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_TRUE(has(progress[0].json, "\"job_id\":\"" + running.id.to_string() + "\""));
  EXPECT_TRUE(has(progress[0].json, "\"status\":\"stopping\""));
  EXPECT_TRUE(has(progress[0].json, "\"worker_id\":1"));
  EXPECT_TRUE(has(progress[1].json, "\"job_id\":\"" + queued.id.to_string() + "\""));
  EXPECT_TRUE(has(progress[1].json, "\"status\":\"skipped\""));
  EXPECT_TRUE(has(progress[1].json, "\"outcome\":\"skip\""));
  // The queue is left for the shutdown.
  EXPECT_EQ(keys(o.state->value.queue), (std::vector<std::string>{"queued", "teardown"}));
}

// Two jobs "running" on workers 0 and 1 (recorded as a launch records
// them); their completions arrive on the channel while the loop waits:
// each is handled, and the run ends once both workers are free.
TEST_F(RunLoop, CompletionsArriveOnTheChannel) {
  ::zr::log::CaptureSink sink;
  Orchestrator o = make(2);
  std::vector<Job> jobs = {make_job("A", "first"), make_job("B", "second")};
  record_running(o, jobs);
  // Taken before the sender starts: the run cannot end before both of its
  // pauses have passed, however late this thread runs again.
  const auto began = std::chrono::steady_clock::now();
  std::thread sender([&] {
    for (size_t w = 0; w < jobs.size(); ++w) {
      std::this_thread::sleep_for(40ms);
      job::JobResult result;
      result.started_at = now_utc();
      result.completed_at = now_utc();
      EXPECT_TRUE(o.completion_tx->send(JobCompletionEvent{jobs[w].id, result, jobs[w], w, std::nullopt}));
    }
  });
  Result<events::ExecutionStats> stats = o.execute_all(&app_);
  sender.join();
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_GE(std::chrono::steady_clock::now() - began, 80ms);
  const state::OrchestratorState& s = o.state->value;
  EXPECT_FALSE(s.worker_tracker.any_busy());
  for (const Job& j : jobs) EXPECT_TRUE(s.results.contains(j.id)) << j.phase_key;
  EXPECT_EQ(stats->run_outcome, job::Outcome::Pass);
  std::vector<std::string> info = lines_at(sink, ::zr::log::Level::Info);
  EXPECT_NE(std::find(info.begin(), info.end(), fmt::format("Run PASSED: {} jobs processed", stats->total_jobs)),
            info.end());
  // The channel is closed once the call has returned.
  EXPECT_FALSE(o.completion_tx->send(JobCompletionEvent{jobs[0].id, job::JobResult{}, jobs[0], 0, std::nullopt}));
}

// The thread on which each "Handling job completion for {}" line was
// logged, by phase name, while it lives.
class HandlingThreads {
 public:
  HandlingThreads() {
    previous_ = ::zr::log::set_sink([this](const ::zr::log::Record& r) {
      constexpr std::string_view kPrefix = "Handling job completion for ";
      if (!r.message.starts_with(kPrefix)) return;
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::string(r.message.substr(kPrefix.size())), std::this_thread::get_id());
    });
    ::zr::log::set_max_level(::zr::log::Level::Debug);
  }
  ~HandlingThreads() {
    ::zr::log::set_sink(std::move(previous_));
    ::zr::log::set_max_level(::zr::log::Level::Info);
  }
  std::vector<std::pair<std::string, std::thread::id>> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::thread::id>> threads_;
  ::zr::log::Sink previous_;
};

// A completion that the run goes on after is handled on the thread that
// sends it, as the loop handles one, so that neither the loop nor the
// next job's thread has to be woken for it; the completion that the run
// may end with (nothing queued, no other worker busy) goes to the loop.
TEST_F(RunLoop, ACompletionIsHandledOnItsSendersThreadUnlessTheRunMayEndWithIt) {
  HandlingThreads handling;
  Orchestrator o = make(2);
  std::vector<Job> jobs = {make_job("A", "first"), make_job("B", "second")};
  record_running(o, jobs);
  std::thread::id sender_id;
  std::thread sender([&] {
    sender_id = std::this_thread::get_id();
    // The loop runs once it has emitted the run's first statistics.
    EXPECT_TRUE(test::eventually([&] { return !app_.events().empty(); }));
    for (size_t w = 0; w < jobs.size(); ++w) {
      job::JobResult result;
      result.started_at = now_utc();
      result.completed_at = now_utc();
      EXPECT_TRUE(o.completion_tx->send(JobCompletionEvent{jobs[w].id, result, jobs[w], w, std::nullopt}));
      if (w == 0) {
        // Handled before send() returned.
        std::shared_lock lock(o.state->mutex);
        EXPECT_TRUE(o.state->value.results.contains(jobs[0].id));
      }
    }
  });
  Result<events::ExecutionStats> stats = o.execute_all(&app_);
  sender.join();
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(stats->run_outcome, job::Outcome::Pass);
  const std::vector<std::pair<std::string, std::thread::id>> expected = {{"first name", sender_id},
                                                                         {"second name", std::this_thread::get_id()}};
  EXPECT_EQ(handling.threads(), expected);
  // Once the call has returned nothing is handled in place: the channel
  // is closed and the completion dropped.
  EXPECT_FALSE(o.completion_tx->send(JobCompletionEvent{jobs[0].id, job::JobResult{}, jobs[0], 0, std::nullopt}));
}

TEST_F(RunLoop, NoWorkerLeftClosesTheJobs) {
  Orchestrator o = make(1);
  o.workers->failed.insert(0);
  Job queued = make_job("A", "main");
  {
    std::unique_lock lock(o.state->mutex);
    o.state->value.enqueue_job(queued);
    o.state->value.park_teardown_jobs({make_job(std::nullopt, "teardown", StageScope::TeardownAll)});
  }
  ASSERT_TRUE(o.execute_all(&app_));
  const state::OrchestratorState& s = o.state->value;
  EXPECT_TRUE(s.queue.empty() && s.pending_teardown_jobs.empty());
  EXPECT_EQ(s.results.at(queued.id).error, std::string(kNoWorkerLeftError));
  EXPECT_EQ(s.completed_job_count, 2u);
  size_t closed_events = 0;
  for (const auto& e : app_.events())
    if (e.name == "job-progress-event" && has(e.json, std::string(kNoWorkerLeftError))) ++closed_events;
  EXPECT_EQ(closed_events, 2u);
}

TEST_F(RunLoop, RoundEndsAtOnceWhenStopping) {
  Orchestrator o = make(1);
  {
    std::unique_lock lock(o.state->mutex);
    o.state->value.stopping = true;
    o.state->value.park_slots({state::PendingSlot{"B", {make_job("B", "b")}}});
  }
  std::optional<runtime::Semaphore::Permit> held = o.job_semaphore->try_acquire();
  ASSERT_TRUE(o.schedule_available_jobs(&app_));
  EXPECT_EQ(o.job_semaphore->available(), kJobPermits - 1);
  EXPECT_EQ(o.state->value.pending_slots.size(), 1u);
  EXPECT_TRUE(o.state->value.queue.empty());
}

// No worker can take a job: the permit goes back, and the hand-over
// queues the next parked slot and runs a fresh round (which hands over
// nothing more, since the queue is no longer empty).
TEST_F(RunLoop, RoundHandsOverParkedSlot) {
  struct Case {
    std::string name;
    size_t workers;
    bool all_failed;
    bool shorter_list;
  };
  for (const Case& c : {Case{"every worker failed", 2, true, false}, Case{"worker list shorter", 1, false, true},
                        Case{"no worker", 0, false, false}}) {
    SCOPED_TRACE(c.name);
    Orchestrator o = make(c.workers);
    if (c.all_failed)
      for (size_t w = 0; w < c.workers; ++w) o.workers->failed.insert(w);
    if (c.shorter_list) o.workers->workers.clear();
    {
      std::unique_lock lock(o.state->mutex);
      o.state->value.park_slots({state::PendingSlot{"B", {make_job("B", "b1"), make_job("B", "b2")}},
                                 state::PendingSlot{"C", {make_job("C", "c1")}}});
    }
    ASSERT_TRUE(o.schedule_available_jobs(&app_));
    EXPECT_EQ(o.job_semaphore->available(), kJobPermits);
    EXPECT_EQ(keys(o.state->value.queue), (std::vector<std::string>{"b1", "b2"}));
    ASSERT_EQ(o.state->value.pending_slots.size(), 1u);
    EXPECT_EQ(o.state->value.pending_slots[0].slot_id, "C");
  }
}

TEST_F(RunLoop, RoundWithoutReadyJobReleasesThePermit) {
  Orchestrator o = make(1);
  Job waiting = make_job("A", "waiting");
  waiting.dependencies = {new_uuid_v4()};
  {
    std::unique_lock lock(o.state->mutex);
    o.state->value.enqueue_job(waiting);
    o.state->value.park_teardown_jobs({make_job(std::nullopt, "teardown", StageScope::TeardownAll)});
  }
  ASSERT_TRUE(o.schedule_available_jobs(&app_));
  EXPECT_EQ(o.job_semaphore->available(), kJobPermits);
  EXPECT_EQ(keys(o.state->value.queue), (std::vector<std::string>{"waiting"}));
  EXPECT_EQ(o.state->value.pending_teardown_jobs.size(), 1u);  // queue not empty: not handed over
}

// A failed plug set-up: the run stops with the error, the job leaves the
// queue with the error as its final result (counted; its dependents are
// released), one skipped event with the error (with a handle), and the
// next round returns at once.
TEST_F(RunLoop, RoundPlugSetupFailure) {
  std::ofstream(dir_.path() / "plugs.py") << "class Psu:\n    pass\n";
  for (bool with_app : {true, false}) {
    SCOPED_TRACE(with_app);
    ::zr::log::CaptureSink sink;
    RecordingAppHandle app(dir_.path(), dir_.path());
    procedure::schema::ProcedureDefinition procedure;
    procedure::schema::PlugDefinition plug;
    plug.key = "psu";
    plug.name = "Power supply";
    plug.scope = procedure::schema::Scope::All;
    plug.python = procedure::schema::PythonSpec{"plugs:Psu"};
    procedure.plugs = {plug};
    Orchestrator o = Orchestrator::create(1, dir_.path().string(), "exec", "run", procedure, "secret");
    plugs::PlugServiceOptions options;
    options.run_secret = "secret";
    options.python = [](const fs::path&, shell::AppHandle*, std::stop_token) -> Result<std::string> {
      return std::unexpected(std::string("no interpreter here"));
    };
    o.resource_manager->manager = std::make_shared<plugs::ResourceManager>(dir_.path(), options);
    o.resource_manager->manager->set_plug_scopes({{"psu", false}});
    Job setup = make_job(std::nullopt, "setup", StageScope::SetupAll);
    Job next = make_job("A", "next");
    {
      std::unique_lock lock(o.state->mutex);
      o.state->value.enqueue_job(setup);
      o.state->value.enqueue_job(next);
    }
    Status<> round = o.schedule_available_jobs(with_app ? &app : nullptr);
    ASSERT_TRUE(round) << round.error();
    const state::OrchestratorState& s = o.state->value;
    EXPECT_TRUE(s.stopping);
    ASSERT_TRUE(s.run_error);
    EXPECT_TRUE(s.run_error->starts_with("Failed to create all-slots plugs: ")) << *s.run_error;
    EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"next"}));
    ASSERT_TRUE(s.results.contains(setup.id));
    EXPECT_EQ(s.results.at(setup.id).error, *s.run_error);
    EXPECT_EQ(s.results.at(setup.id).outcome, job::Outcome::Error);
    EXPECT_TRUE(s.completed_job_ids.contains(setup.id));
    EXPECT_EQ(s.completed_job_count, 2u);  // the failed plug set-up and the job
    EXPECT_FALSE(s.worker_tracker.any_busy());
    EXPECT_EQ(o.job_semaphore->available(), kJobPermits);
    EXPECT_EQ(lines_at(sink, ::zr::log::Level::Error), (std::vector<std::string>{"Plug initialization failed: " + *s.run_error}));

    std::vector<RecordingAppHandle::Event> progress;
    for (const auto& e : app.events())
      if (e.name == "job-progress-event") progress.push_back(e);
    ASSERT_EQ(progress.size(), with_app ? 1u : 0u);
    if (with_app) {
      EXPECT_TRUE(has(progress[0].json, "\"job_id\":\"" + setup.id.to_string() + "\""));
      EXPECT_TRUE(has(progress[0].json, "\"status\":\"skipped\""));
      EXPECT_TRUE(has(progress[0].json, "\"outcome\":\"error\""));
      EXPECT_TRUE(has(progress[0].json, "\"worker_id\":null"));
      EXPECT_EQ(member(progress[0].json, "error"), *s.run_error);
    }
    ASSERT_TRUE(o.schedule_available_jobs(with_app ? &app : nullptr));
    EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"next"}));
  }
}

}  // namespace
}  // namespace zr::execution::orchestrator
