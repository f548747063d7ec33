// The job choice and the round's run-state steps on hand-made run states:
// dependencies, the TeardownEach rule, plug availability, the worker
// assignment and the closing of a run whose workers all failed.
#include "execution/orchestrator/scheduling/job_choice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include <fmt/format.h>
#include "execution/orchestrator/orchestrator.h"
#include "shell/recording_app_handle.h"
#include "test_dir.h"

namespace zr::execution::orchestrator::scheduling {
namespace {

using job::Job;
using procedure::schema::StageScope;
using state::OrchestratorState;

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::scheduling";

Job make_job(std::optional<std::string> slot, std::string key, StageScope stage = StageScope::Main,
             std::vector<std::string> plugs = {}) {
  // The key doubles as the start of the phase name, so a job with key j shows up as "j name" in
  // the log lines checked below.
  return Job::create(std::move(slot), key, key + " name", stage, "phases", "run", {}, std::move(plugs), {},
                     std::nullopt, std::nullopt, std::nullopt, {}, {});
}

// Reduces a queue to its phase keys, so that one comparison checks both which jobs are left and
// their order.
std::vector<std::string> keys(const std::deque<Job>& jobs) {
  std::vector<std::string> out;
  for (const Job& j : jobs) out.push_back(j.phase_key);
  return out;
}

// Filtering by level and target keeps lines logged by other parts of the program out of the exact
// comparisons.
std::vector<std::string> debug_lines(const ::zr::log::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const ::zr::log::CapturedRecord& r : sink.records())
    if (r.level == ::zr::log::Level::Debug && r.target == kTarget) out.push_back(r.message);
  return out;
}

// A job of `slot` running on worker `worker` (queued once, so it is
// indexed in job_slots, then taken out as the launch does).
void run_on_worker(OrchestratorState& s, size_t worker, std::optional<std::string> slot, StageScope stage) {
  Job running = make_job(std::move(slot), "running", stage);
  // enqueue_job adds the job at the back, so pop_back removes this same job while its slot index
  // stays. Without that index the teardown rule could not tell which slot the running job belongs
  // to.
  s.enqueue_job(running);
  s.queue.pop_back();
  ASSERT_TRUE(s.worker_tracker.assign_job(worker, running.id));
}

// Job a is passed over on every search and has to return to the front each time: the queue goes
// from a, b, c to a, c and then to a.
TEST(JobChoice, DependenciesKeepQueueOrder) {
  OrchestratorState s(1);
  Job done = make_job("A", "done");
  Job a = make_job("A", "a");
  a.dependencies = {new_uuid_v4()};  // never completes
  Job b = make_job("A", "b");
  // Dependencies are matched against root_job_id, not id, which is why the same value goes into
  // completed_job_ids.
  b.dependencies = {done.root_job_id};
  Job c = make_job("A", "c");
  s.completed_job_ids.insert(done.root_job_id);
  for (const Job& j : {a, b, c}) s.enqueue_job(j);

  std::optional<Job> chosen = take_next_ready_job(s, nullptr);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->phase_key, "b");
  EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(take_next_ready_job(s, nullptr)->phase_key, "c");
  // With only the blocked job left the search finds nothing, and the next check shows that it
  // still put the job back.
  EXPECT_FALSE(take_next_ready_job(s, nullptr));
  EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"a"}));
}

TEST(JobChoice, TeardownEachRule) {
  struct Case {
    std::string name;
    std::optional<std::string> teardown_slot;
    // Queued after the teardown job (slot, stage).
    std::vector<std::pair<std::optional<std::string>, StageScope>> queued_after;
    // A Main job of this slot queued before the teardown job and held by a dependency.
    std::optional<std::string> passed_over_main;
    // A running job (slot, stage).
    std::optional<std::pair<std::optional<std::string>, StageScope>> running;
    // Says whether the teardown job itself is taken; when false, another job may be chosen
    // instead.
    bool chosen;
    // True only where a waiting Main job is the reason; a teardown held by a running job stays
    // silent.
    bool waits_line;
  };
  // Each blocking case has a twin that differs in slot or stage, so a rule that ignored either one
  // would fail here. The last case has Main work both queued and running in slot 1, yet a teardown
  // without a slot is still taken.
  const std::vector<Case> cases = {
      {"main of same slot queued behind", "1", {{"1", StageScope::Main}}, {}, {}, false, true},
      {"main of other slot queued", "1", {{"2", StageScope::Main}}, {}, {}, true, false},
      {"setup of same slot queued", "1", {{"1", StageScope::SetupEach}}, {}, {}, true, false},
      {"main of same slot passed over", "1", {}, "1", {}, false, true},
      {"main of other slot passed over", "1", {}, "2", {}, true, false},
      {"running main of same slot", "1", {}, {}, std::pair{std::optional<std::string>("1"), StageScope::Main}, false,
       false},
      {"running teardown of same slot", "1", {}, {},
       std::pair{std::optional<std::string>("1"), StageScope::TeardownEach}, false, false},
      {"running job of other slot", "1", {}, {}, std::pair{std::optional<std::string>("2"), StageScope::Main}, true,
       false},
      {"running shared job", "1", {}, {}, std::pair{std::optional<std::string>(), StageScope::SetupAll}, true, false},
      {"teardown without slot", std::nullopt, {{"1", StageScope::Main}}, {},
       std::pair{std::optional<std::string>("1"), StageScope::Main}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::zr::log::CaptureSink sink;
    OrchestratorState s(2);
    // This has to run before anything else is queued, because the helper takes its job back off
    // the end of the queue.
    if (c.running) run_on_worker(s, 1, c.running->first, c.running->second);
    if (c.passed_over_main) {
      // The random dependency is never completed, so the search pops this Main job first and moves
      // it to the passed-over list before it reaches the teardown job.
      Job held = make_job(*c.passed_over_main, "held");
      held.dependencies = {new_uuid_v4()};
      s.enqueue_job(held);
    }
    s.enqueue_job(make_job(c.teardown_slot, "teardown", StageScope::TeardownEach));
    for (const auto& [slot, stage] : c.queued_after) s.enqueue_job(make_job(slot, "after", stage));
    // Taken after all jobs are queued, as the reference for a search that ends empty-handed.
    const std::vector<std::string> before = keys(s.queue);

    std::optional<Job> chosen = take_next_ready_job(s, nullptr);
    if (c.chosen) {
      // The teardown job, or (when it is held) the first job behind it.
      ASSERT_TRUE(chosen);
      EXPECT_EQ(chosen->phase_key, "teardown");
    } else {
      // In the first case the Main job behind the teardown has no dependency and is chosen, so a
      // held teardown does not block the queue. In the other held cases nothing can start and the
      // queue must be unchanged.
      EXPECT_TRUE(!chosen || chosen->phase_key != "teardown");
      if (!chosen) {
        EXPECT_EQ(keys(s.queue), before);
      }
    }
    std::vector<std::string> lines = debug_lines(sink);
    const std::string wait_line = "Teardown phase 'teardown name' waiting for main phases in slot 1 to complete";
    // Counting rather than searching also catches a line logged twice in one search.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), wait_line), c.waits_line ? 1 : 0);
  }
}

// A plug with no pool counts as available, while a single empty pool is enough to hold the job
// back even if its other plugs are free.
TEST(JobChoice, PlugAvailability) {
  test::TempDir dir;
  plugs::ResourceManager rm(dir.path());
  rm.set_free_pool("psu", {});            // every instance taken
  rm.set_free_pool("dmm", {plugs::InstanceKey::all("dmm")});  // one free
  struct Case {
    std::string name;
    std::vector<std::string> plugs;
    bool chosen;
    // Compared as a whole, so an empty list means that no availability line may appear.
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"no plugs: no check, no line", {}, true, {}},
      {"plug without a pool", {"scope"}, true, {"Job j name plugs [\"scope\"] available"}},
      {"free instance", {"dmm", "scope"}, true, {"Job j name plugs [\"dmm\", \"scope\"] available"}},
      {"empty pool", {"dmm", "psu"}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::zr::log::CaptureSink sink;
    OrchestratorState s(1);
    s.enqueue_job(make_job("A", "j", StageScope::Main, c.plugs));
    // Needs no plugs, so it can start whenever j cannot, and its choice adds no line to the
    // expected ones.
    s.enqueue_job(make_job("A", "next"));
    std::optional<Job> chosen = take_next_ready_job(s, &rm);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->phase_key, c.chosen ? "j" : "next");
    // Whichever job was not chosen must still be queued: next stays when j is taken, and j goes
    // back to the front when its plugs are missing.
    EXPECT_EQ(keys(s.queue), (std::vector<std::string>{c.chosen ? "next" : "j"}));
    EXPECT_EQ(debug_lines(sink), c.lines);
  }
}

// Worker 0 is the only one, so the second call meets a busy worker and the third a number outside
// the tracker.
TEST(JobChoice, AssignmentRefusesBusyAndUnknownWorkers) {
  ::zr::log::CaptureSink sink;
  OrchestratorState s(1);
  Job first = make_job("A", "first");
  Job second = make_job("A", "second");
  EXPECT_TRUE(mark_job_active(s, 0, first));
  EXPECT_FALSE(mark_job_active(s, 0, second));
  EXPECT_FALSE(mark_job_active(s, 5, second));
  // Neither refusal may disturb the first assignment or leave a trace of the second job.
  EXPECT_EQ(s.worker_tracker.job_of(0), first.id);
  EXPECT_FALSE(s.worker_tracker.worker_of(second.id));
  EXPECT_EQ(sink.messages(::zr::log::Level::Error),
            (std::vector<std::string>{"Failed to mark job active: Worker 0 is already busy",
                                      "Failed to mark job active: Worker 5 not found"}));
}

// With workers 0 and 1, a failed set of just 1 still leaves worker 0 able to take a job; only both
// together end the run. With no workers the empty set is already enough.
TEST(JobChoice, NoWorkerLeft) {
  OrchestratorState s(2);
  EXPECT_FALSE(no_worker_left(s, {}));
  EXPECT_FALSE(no_worker_left(s, {1}));
  EXPECT_TRUE(no_worker_left(s, {0, 1}));
  EXPECT_TRUE(no_worker_left(OrchestratorState(0), {}));
  run_on_worker(s, 0, "A", StageScope::Main);
  EXPECT_FALSE(no_worker_left(s, {0, 1}));  // the busy one may still finish
}

TEST(JobChoice, ClosingJobsWithoutWorker) {
  // The results must be the same with and without an app handle; only the events differ.
  for (bool with_app : {true, false}) {
    SCOPED_TRACE(with_app);
    test::TempDir dir;
    shell::RecordingAppHandle app(dir.path(), dir.path());
    OrchestratorState s(1);
    // One job for each place a job can wait in: the queue, a parked slot and the parked teardown
    // list. That makes the 3 expected below.
    Job queued = make_job("A", "queued");
    Job parked = make_job("B", "parked");
    Job teardown = make_job(std::nullopt, "teardown", StageScope::TeardownAll);
    s.enqueue_job(queued);
    s.park_slots({state::PendingSlot{"B", {parked}}});
    s.park_teardown_jobs({teardown});
    // The count is compared as a difference, so the test does not depend on its starting value.
    const uint64_t completed_before = s.completed_job_count;

    EXPECT_EQ(close_jobs_without_worker(s, with_app ? &app : nullptr), 3u);
    EXPECT_TRUE(s.queue.empty() && s.pending_slots.empty() && s.pending_teardown_jobs.empty());
    EXPECT_EQ(s.completed_job_count, completed_before + 3);
    for (const Job& j : {queued, parked, teardown}) {
      ASSERT_TRUE(s.results.contains(j.id)) << j.phase_key;
      const job::JobResult& r = s.results.at(j.id);
      EXPECT_EQ(r.error, std::string(kNoWorkerLeftError));
      EXPECT_EQ(r.outcome, job::Outcome::Error);
      // The stored info has to match the job as it was queued, so closing must not lose any of its
      // fields on the way.
      EXPECT_EQ(s.job_info.at(j.id), state::JobInfo::from_job(j));
      EXPECT_TRUE(s.completed_job_ids.contains(j.id));
    }
    std::vector<shell::RecordingAppHandle::Event> events = app.events();
    ASSERT_EQ(events.size(), with_app ? 3u : 0u);
    if (with_app) {
      // The first event belongs to the queued job because the queue is emptied before the parked
      // lists. Its worker_id is null since the job never reached a worker.
      const std::string& first = events[0].json;
      EXPECT_EQ(events[0].name, "job-progress-event");
      for (const std::string& part :
           {"\"job_id\":\"" + queued.id.to_string() + "\"", std::string("\"status\":\"skipped\""),
            std::string("\"worker_id\":null"), std::string("\"outcome\":\"error\""),
            fmt::format("\"error\":\"{}\"", kNoWorkerLeftError)})
        EXPECT_NE(first.find(part), std::string::npos) << part << " in " << first;
    }
    // A second call finds all three places empty and returns 0, so closing twice does not count a
    // job again.
    EXPECT_EQ(close_jobs_without_worker(s, &app), 0u);
  }
}

}  // namespace
}  // namespace zr::execution::orchestrator::scheduling
