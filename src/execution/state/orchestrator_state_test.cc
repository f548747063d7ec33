/*
 * Drives OrchestratorState directly, with no real workers running phases, and checks its public
 * fields after each step. Jobs enter through the enqueue and park calls, leave through
 * pop_ready_job() or a cancel call, and end as an entry in results plus ids in completed_job_ids,
 * which in turn release the jobs that depend on those ids. The retry tests rest on one
 * distinction: an attempt has an id of its own, while the root id stays the same across attempts
 * and is what dependencies name. Parked slots and the parked shared teardown form a second stage
 * that check_and_queue_next_slot() feeds into the queue once the run is idle.
 */
#include "execution/state/orchestrator_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include "runtime/deadline.h"

namespace zr::execution::state {
namespace {

using job::Job;
using job::JobResult;
using job::Outcome;
using procedure::schema::StageScope;

// The phase name is derived from the key, so a test can tell which of the two a field was filled
// from ("m" against "m name"). A nullopt slot makes a shared job, which the tests use for SetupAll
// and TeardownAll.
Job make_job(std::optional<std::string> slot, std::string key, StageScope stage = StageScope::Main,
             std::set<Uuid> deps = {}) {
  // `key` is copied rather than moved because another argument of the same call builds the phase
  // name from it, and C++ leaves the order of argument evaluation open.
  Job job = Job::create(std::move(slot), key, key + " name", stage, "phases", "run", {}, {}, {}, std::nullopt,
                        std::nullopt, std::nullopt, {}, {});
  job.dependencies = std::move(deps);
  return job;
}

// Reduces jobs to their phase keys in sequence, so one comparison checks both which jobs are
// present and their order.
std::vector<std::string> keys(const std::deque<Job>& jobs) {
  std::vector<std::string> out;
  for (const Job& j : jobs) out.push_back(j.phase_key);
  return out;
}

// The cancel calls return a vector while the queue is a deque, hence the second overload.
std::vector<std::string> keys(const std::vector<Job>& jobs) {
  std::vector<std::string> out;
  for (const Job& j : jobs) out.push_back(j.phase_key);
  return out;
}

// A default result carries no error and no time-out; the failed-count test below relies on it not
// counting as a failure.
JobResult passed() { return JobResult{}; }

TEST(OrchestratorState, StartsEmpty) {
  OrchestratorState s(3);
  EXPECT_TRUE(s.queue.empty());
  EXPECT_EQ(s.worker_tracker.worker_count(), 3u);
  EXPECT_EQ(s.total_job_count, 0u);
  EXPECT_EQ(s.completed_job_count, 0u);
  EXPECT_FALSE(s.stopping || s.force_kill || s.stop_on_first_failure);
  EXPECT_FALSE(s.run_error);
}

// total_job_count counts planned jobs, not attempts: after the retry is added the queue holds
// three entries but the total stays at 2.
TEST(OrchestratorState, EnqueueCountsAndIndexesRetriesGoFirst) {
  OrchestratorState s(1);
  Job a = make_job("A", "a");
  Job b = make_job(std::nullopt, "b", StageScope::SetupAll);
  s.enqueue_job(a);
  s.enqueue_job(b);
  EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.total_job_count, 2u);
  // A shared job has no entry in job_slots at all, so b is checked with contains() rather than
  // at().
  EXPECT_EQ(s.job_slots.at(a.id), "A");
  EXPECT_FALSE(s.job_slots.contains(b.id));
  EXPECT_TRUE(s.slot_jobs.at("A").contains(a.id));

  // The retry gets a fresh id, which is why slot A indexes two ids at the end. The changed phase
  // key only makes the attempt visible in the keys() comparison.
  Job retry = a.retry_attempt();
  retry.phase_key = "a-retry";
  s.enqueue_retry_job(retry);
  EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"a-retry", "a", "b"}));
  EXPECT_EQ(s.total_job_count, 2u);
  EXPECT_EQ(s.job_slots.at(retry.id), "A");
  EXPECT_EQ(s.slot_jobs.at("A").size(), 2u);
}

// The queue is searched from the front for the first job whose dependencies are all completed;
// jobs passed over keep their places. In "one of two dependencies done", job 0 still lacks
// `pending`, job 1 lacks it too, and job 2 needs only `done`, so "2" is popped and "0", "1"
// remain.
TEST(OrchestratorState, PopReadyJobTakesFirstReadyAndKeepsOrder) {
  Uuid pending = new_uuid_v4();
  Uuid done = new_uuid_v4();
  struct Case {
    const char* name;
    std::vector<std::set<Uuid>> deps;  // of jobs "0", "1", "2"
    std::optional<std::string> popped;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {"first waits, second ready", {{pending}, {}, {}}, "1", {"0", "2"}},
      {"all waiting", {{pending}, {pending}, {pending, done}}, std::nullopt, {"0", "1", "2"}},
      {"completed dependency", {{pending}, {done}, {}}, "1", {"0", "2"}},
      {"one of two dependencies done", {{pending, done}, {pending}, {done}}, "2", {"0", "1"}},
      {"head ready", {{}, {pending}, {}}, "0", {"1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OrchestratorState s(1);
    // Only `done` is marked as completed. `pending` is never inserted, so a job naming it stays
    // blocked for the whole case.
    s.completed_job_ids.insert(done);
    for (size_t i = 0; i < c.deps.size(); ++i) s.enqueue_job(make_job("A", std::to_string(i), StageScope::Main, c.deps[i]));
    std::optional<Job> job = s.pop_ready_job();
    // Comparing optionals covers the case where nothing is ready without dereferencing an empty
    // job.
    EXPECT_EQ(job ? std::optional(job->phase_key) : std::nullopt, c.popped);
    EXPECT_EQ(keys(s.queue), c.left);
  }
}

TEST(OrchestratorState, RetryAttemptReleasesDependantsThroughRootId) {
  OrchestratorState s(2);
  Job first = make_job("A", "first");
  Job second = make_job("A", "second");
  // The dependencies name root ids, so they can be met by whichever attempt finally completes.
  Job waiting = make_job("A", "waiting", StageScope::TeardownEach, {first.root_job_id, second.root_job_id});
  s.enqueue_job(waiting);

  // One of the two dependencies is now met, which must not be enough to release the job.
  s.complete_job_with_info(first.id, first, passed());
  EXPECT_FALSE(s.dependencies_met(waiting));
  EXPECT_FALSE(s.pop_ready_job());

  // The second job's first attempt is retried: its result is stored, its id
  // does not count; the retry attempt's completion releases the root id.
  Job retry = second.retry_attempt();
  // Worker 1 is given the retry so that its completion has a worker to free: the call below
  // returns 1, and any_busy() is false afterwards.
  ASSERT_TRUE(s.worker_tracker.assign_job(1, retry.id));
  EXPECT_EQ(s.complete_job_with_info(retry.id, retry, passed()), 1u);
  EXPECT_TRUE(s.completed_job_ids.contains(second.root_job_id));
  // One count comes from `first` and one from the retry of `second`; the attempt of `second` that
  // was never completed adds nothing.
  EXPECT_EQ(s.completed_job_count, 2u);
  EXPECT_FALSE(s.worker_tracker.any_busy());
  std::optional<Job> ready = s.pop_ready_job();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->phase_key, "waiting");
}

// Completing one id twice replaces its result, while the set of completed ids still holds it once.
// Without a JobInfo for the id, completed_job_count stays at 0.
TEST(OrchestratorState, CompleteJobStoresLatestResultAndDoesNotCount) {
  OrchestratorState s(1);
  Uuid id = new_uuid_v4();
  JobResult one;
  one.error = "first";
  JobResult two;
  two.error = "second";
  // Unknown to job_info: only the id itself completes; no worker held it.
  EXPECT_FALSE(s.complete_job(id, one));
  EXPECT_FALSE(s.complete_job(id, two));
  EXPECT_EQ(s.results.at(id).error, "second");
  EXPECT_EQ(s.completed_job_ids.size(), 1u);
  EXPECT_EQ(s.completed_job_count, 0u);
}

// The failed figure of the statistics, kept as results are stored: what
// counts, a result stored again under its id (the count follows the newer
// one), and one written around store_result() (a scan then answers).
TEST(OrchestratorState, FailedResultCountFollowsTheStoredResults) {
  // Starts from a default result and lets the caller set one field, so each case differs from a
  // pass in a single respect.
  auto with = [](auto set) {
    JobResult r;
    set(r);
    return r;
  };
  struct Case {
    const char* what;
    JobResult result;
    bool failed;
  };
  const Case cases[] = {
      {"pass", passed(), false},
      {"error", with([](JobResult& r) { r.error = "boom"; }), true},
      {"time-out", with([](JobResult& r) { r.timed_out_after = 5; }), true},
      {"FAIL", with([](JobResult& r) { r.phase_result = job::PhaseResult::Fail; }), true},
      {"STOP", with([](JobResult& r) { r.phase_result = job::PhaseResult::Stop; }), true},
      {"SKIP", with([](JobResult& r) { r.phase_result = job::PhaseResult::Skip; }), false},
  };
  OrchestratorState s(1);
  // The expected count is cumulative over the cases: 0 after the pass, then 1, 2, 3 and 4 for the
  // error, time-out, FAIL and STOP, and still 4 after the SKIP.
  uint64_t want = 0;
  std::vector<Uuid> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Job job = make_job("A", c.what);
    ids.push_back(job.id);
    s.complete_job_with_info(job.id, job, c.result);
    want += c.failed ? 1 : 0;
    EXPECT_EQ(s.failed_result_count(), want);
  }
  // The id already has a result, so this replaces a failure instead of adding a pass, and the
  // count falls from 4 to 3.
  s.store_result(ids[1], passed());  // the error stored again as a pass
  EXPECT_EQ(s.failed_result_count(), want - 1);
  // A failure under a new id brings the count back from 3 to 4 although store_result() was not
  // called for it.
  s.results.insert_or_assign(new_uuid_v4(), cases[1].result);  // around store_result()
  EXPECT_EQ(s.failed_result_count(), want);
  // Bringing the index up to date must not change the answer: the index has to arrive at the same
  // 4 that was reported before.
  s.synced_index();
  EXPECT_EQ(s.failed_result_count(), want);
}

// Every queued job outside the two teardown stages is cancelled, and the teardown jobs keep their
// order. The run is marked as stopping only when nothing is left to run: "mixed" cancels m1 and m2
// but still has te and ta queued, so stopping stays false.
TEST(OrchestratorState, CancelAllJobsKeepsTeardownJobs) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, StageScope>> queue;
    std::vector<std::string> cancelled;
    std::vector<std::string> left;
    bool stopping;
  };
  const std::vector<Case> cases = {
      {"only teardown",
       {{"te", StageScope::TeardownEach}, {"ta", StageScope::TeardownAll}},
       {},
       {"te", "ta"},
       false},
      {"no teardown",
       {{"sa", StageScope::SetupAll}, {"se", StageScope::SetupEach}, {"m", StageScope::Main}},
       {"sa", "se", "m"},
       {},
       true},
      {"mixed",
       {{"m1", StageScope::Main}, {"te", StageScope::TeardownEach}, {"m2", StageScope::Main},
        {"ta", StageScope::TeardownAll}},
       {"m1", "m2"},
       {"te", "ta"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::zr::log::CaptureSink logs;
    OrchestratorState s(1);
    for (const auto& [key, stage] : c.queue) s.enqueue_job(make_job("A", key, stage));
    std::vector<Job> cancelled = s.cancel_all_jobs("Setup procedure failed");
    EXPECT_EQ(keys(cancelled), c.cancelled);
    EXPECT_EQ(keys(s.queue), c.left);
    EXPECT_EQ(s.stopping, c.stopping);
    EXPECT_EQ(s.completed_job_count, c.cancelled.size());
    // A cancelled job leaves the same traces as a finished one: a result, a completed id and a
    // JobInfo. Without the completed id, jobs depending on it would never become ready.
    for (const Job& job : cancelled) {
      const JobResult& r = s.results.at(job.id);
      EXPECT_EQ(r.outcome, Outcome::Skip);
      EXPECT_EQ(r.phase_result, job::PhaseResult::Skip);
      EXPECT_TRUE(s.completed_job_ids.contains(job.id));
      EXPECT_EQ(s.job_info.at(job.id), JobInfo::from_job(job));
    }
    // One message covers the whole call and gives the number of cancelled jobs; a call that
    // cancels nothing logs nothing at Info level.
    std::vector<std::string> info = logs.messages(::zr::log::Level::Info);
    if (c.cancelled.empty()) {
      EXPECT_TRUE(info.empty());
    } else {
      EXPECT_EQ(info, std::vector<std::string>{
                          "Cancelling " + std::to_string(c.cancelled.size()) + " jobs: Setup procedure failed"});
    }
  }
}

// The planned job was counted once; its earlier attempts were never
// completed, so the cancelled retry is the one that finishes it.
TEST(OrchestratorState, CancelledRetryAttemptFinishesItsJobOnce) {
  OrchestratorState s(1);
  Job first = make_job("A", "m");
  // Chaining two retries gives an attempt with retry_count 2 that still carries the root id of
  // `first`.
  Job retry = first.retry_attempt().retry_attempt();
  s.enqueue_retry_job(retry);
  s.enqueue_job(make_job("A", "other"));
  std::vector<Job> cancelled = s.cancel_slot_jobs("A");
  ASSERT_EQ(cancelled.size(), 2u);
  // The Skip result has to carry the attempt's own count. RunIndex::apply() drops a result whose
  // count is lower than the one it keeps, so a count of 0 here would lose to any earlier attempt
  // with a higher one.
  EXPECT_EQ(s.results.at(retry.id).retry_count, 2u);
  EXPECT_EQ(s.results.at(retry.id).outcome, Outcome::Skip);
  // The root id completes through the retry's JobInfo.
  EXPECT_TRUE(s.completed_job_ids.contains(first.root_job_id));
  EXPECT_EQ(s.completed_job_count, 2u);
}

// Of seven queued jobs only se-A and m-A go. Shared jobs, slot B and slot A's own teardown stay in
// their original relative order.
TEST(OrchestratorState, CancelSlotJobsLeavesOthersInOrder) {
  ::zr::log::CaptureSink logs;
  OrchestratorState s(1);
  s.enqueue_job(make_job(std::nullopt, "sa", StageScope::SetupAll));
  s.enqueue_job(make_job("A", "se-A", StageScope::SetupEach));
  s.enqueue_job(make_job("B", "se-B", StageScope::SetupEach));
  s.enqueue_job(make_job("A", "m-A"));
  s.enqueue_job(make_job("B", "m-B"));
  s.enqueue_job(make_job("A", "te-A", StageScope::TeardownEach));
  s.enqueue_job(make_job(std::nullopt, "ta", StageScope::TeardownAll));
  std::vector<Job> cancelled = s.cancel_slot_jobs("A");
  EXPECT_EQ(keys(cancelled), (std::vector<std::string>{"se-A", "m-A"}));
  EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"sa", "se-B", "m-B", "te-A", "ta"}));
  // Cancelling one slot does not end the run and, unlike cancel_all_jobs(), writes no log record.
  EXPECT_FALSE(s.stopping);
  EXPECT_EQ(s.completed_job_count, 2u);
  EXPECT_TRUE(logs.records().empty());

  // Nothing of slot A left to cancel but its teardown: the queue is untouched.
  EXPECT_TRUE(s.cancel_slot_jobs("A").empty());
  EXPECT_EQ(s.queue.size(), 5u);
}

// Slot-first: B and C parked, the shared teardown parked behind them.
OrchestratorState parked_run() {
  // The fixture plans seven jobs: two queued for A, three parked for B, one parked for C and one
  // parked shared teardown. Several tests below depend on that total.
  OrchestratorState s(2);
  s.enqueue_job(make_job("A", "m-A"));
  s.enqueue_job(make_job("A", "te-A", StageScope::TeardownEach));
  s.park_slots({PendingSlot{"B", {make_job("B", "se-B", StageScope::SetupEach), make_job("B", "m-B"),
                                  make_job("B", "te-B", StageScope::TeardownEach)}},
                PendingSlot{"C", {make_job("C", "m-C")}}});
  s.park_teardown_jobs({make_job(std::nullopt, "ta", StageScope::TeardownAll)});
  return s;
}

TEST(OrchestratorState, ParkedJobsAreCountedOnce) {
  OrchestratorState s = parked_run();
  EXPECT_EQ(s.total_job_count, 7u);

  // Replacing the parked lists replaces their count.
  OrchestratorState t = parked_run();
  // Parking again drops the four parked slot jobs and the parked teardown from the total and adds
  // the one new job: 7 - 4 - 1 + 1 = 3.
  t.park_slots({PendingSlot{"B", {make_job("B", "m-B")}}});
  t.park_teardown_jobs({});
  EXPECT_EQ(t.total_job_count, 3u);

  // Handing the slots over does not count them again.
  s.queue.clear();
  while (s.check_and_queue_next_slot()) s.queue.clear();
  EXPECT_EQ(s.total_job_count, 7u);
}

TEST(OrchestratorState, CancelAllJobsAlsoCancelsParkedSlotsButKeepsTheirTeardown) {
  OrchestratorState s = parked_run();
  std::vector<Job> cancelled = s.cancel_all_jobs("Stopped due to phase M (stop)");
  // The returned list starts with the jobs from the queue and continues with those of the parked
  // slots in parking order.
  EXPECT_EQ(keys(cancelled), (std::vector<std::string>{"m-A", "se-B", "m-B", "m-C"}));
  EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"te-A"}));
  // Slot C had only a main job: it is gone; B keeps its teardown.
  ASSERT_EQ(s.pending_slots.size(), 1u);
  EXPECT_EQ(s.pending_slots[0].slot_id, "B");
  EXPECT_EQ(keys(s.pending_slots[0].jobs), (std::vector<std::string>{"te-B"}));
  EXPECT_EQ(keys(s.pending_teardown_jobs), (std::vector<std::string>{"ta"}));
  EXPECT_FALSE(s.stopping);
  // Four cancelled jobs are finished; the remaining three of the seven are te-A, te-B and ta.
  EXPECT_EQ(s.completed_job_count, 4u);

  // The kept teardown jobs are still handed over slot by slot.
  s.queue.clear();
  ASSERT_TRUE(s.check_and_queue_next_slot());
  EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"te-B"}));
  s.queue.clear();
  ASSERT_TRUE(s.check_and_queue_next_slot());
  EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"ta"}));
  // Neither cancelling nor handing over changes the number of planned jobs.
  EXPECT_EQ(s.total_job_count, 7u);
}

TEST(OrchestratorState, CancelAllJobsWithOnlyParkedTeardownLeftKeepsRunning) {
  OrchestratorState s(1);
  s.enqueue_job(make_job("A", "m-A"));
  s.park_teardown_jobs({make_job(std::nullopt, "ta", StageScope::TeardownAll)});
  EXPECT_EQ(keys(s.cancel_all_jobs("x")), (std::vector<std::string>{"m-A"}));
  EXPECT_TRUE(s.queue.empty());
  // The shared teardown is still to run, so the run is not stopped.
  EXPECT_FALSE(s.stopping);
  // No slots were parked, so the first hand-over goes straight to the shared teardown.
  EXPECT_TRUE(s.check_and_queue_next_slot());
  EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"ta"}));
}

// Each blocked case breaks one condition of an otherwise idle run, and the refused call must leave
// the queue and the parked slots as they were. The second half then drains an unblocked run: slot
// B, slot C, the shared teardown, and finally nothing.
TEST(OrchestratorState, SlotHandOverWaitsForAnIdleRun) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. They return void,
    // which ASSERT_TRUE requires, since it leaves the enclosing function on failure.
    void (*prepare)(OrchestratorState&);
  };
  const std::vector<Case> blocked = {
      {"stopping", [](OrchestratorState& s) { s.stopping = true; }},
      {"queue not empty", [](OrchestratorState& s) { s.enqueue_job(make_job("A", "m-A")); }},
      {"worker busy", [](OrchestratorState& s) { ASSERT_TRUE(s.worker_tracker.assign_job(1, new_uuid_v4())); }},
      {"delayed retry pending", [](OrchestratorState& s) { s.pending_delayed_retries.emplace_back(); }},
  };
  for (const Case& c : blocked) {
    SCOPED_TRACE(c.name);
    OrchestratorState s = parked_run();
    s.queue.clear();
    c.prepare(s);
    // The size is taken after prepare() because the "queue not empty" case has one job queued at
    // this point, while the others have none.
    size_t queued = s.queue.size();
    EXPECT_FALSE(s.check_and_queue_next_slot());
    EXPECT_EQ(s.queue.size(), queued);
    EXPECT_EQ(s.pending_slots.size(), 2u);
  }

  ::zr::log::CaptureSink logs;
  // A fresh state, so the Trace messages compared at the end are those of three successful
  // hand-overs.
  OrchestratorState s = parked_run();
  s.queue.clear();
  ASSERT_TRUE(s.check_and_queue_next_slot());
  EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"se-B", "m-B", "te-B"}));
  // Once a parked job reaches the queue, job_slots must know its slot, just as for a job queued
  // directly.
  EXPECT_EQ(s.job_slots.at(s.queue.front().id), "B");
  s.queue.clear();
  ASSERT_TRUE(s.check_and_queue_next_slot());
  EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"m-C"}));
  s.queue.clear();
  ASSERT_TRUE(s.check_and_queue_next_slot());
  EXPECT_EQ(keys(s.queue), (std::vector<std::string>{"ta"}));
  s.queue.clear();
  // With nothing parked the call returns false and logs no further message, hence three messages
  // for four calls.
  EXPECT_FALSE(s.check_and_queue_next_slot());
  EXPECT_EQ(logs.messages(::zr::log::Level::Trace),
            (std::vector<std::string>{"📦 Slot complete, starting next slot: B",
                                      "📦 Slot complete, starting next slot: C",
                                      "📋 All slots complete, enqueueing teardown procedure phases"}));
}

TEST(PendingDelayedRetry, RecordsTheAttemptAndReportsItsEnd) {
  Job retry = make_job("A", "m").retry_attempt();
  // The task spins on this flag, so finished() can be checked as false without depending on
  // timing. The flag is declared before the entry because the task refers to it: locals are
  // destroyed in reverse order, so the entry's thread is gone first.
  std::atomic<bool> release{false};
  PendingDelayedRetry entry = PendingDelayedRetry::spawn(retry, [&](std::stop_token) {
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_EQ(entry.job_id, retry.id);
  EXPECT_EQ(entry.root_job_id, retry.root_job_id);
  EXPECT_EQ(entry.slot_id, "A");
  EXPECT_EQ(entry.phase_name, "m name");
  EXPECT_FALSE(entry.finished());
  release = true;
  // Setting the flag only allows the body to return at some later moment; the join makes sure it
  // has done so before finished() is checked.
  entry.task.join();
  EXPECT_TRUE(entry.finished());

  // Destroying an unfinished entry stops and joins its task.
  { PendingDelayedRetry waiting = PendingDelayedRetry::spawn(retry, [](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }); }
}

}  // namespace
}  // namespace zr::execution::state

namespace zr::execution::state {
namespace {

// A stop closes a retry that waits out its delay: it is never queued, its
// dependents are released, and it finishes its job exactly once.
TEST(OrchestratorState, CloseDelayedRetriesClosesEachOnceAndNeverQueuesThem) {
  OrchestratorState s(1);
  Job first = job::Job{};
  first.id = new_uuid_v4();
  // A first attempt is its own root. The retry made from it keeps this root id, which is the id a
  // dependent job would wait for.
  first.root_job_id = first.id;
  first.slot_id = "A";
  first.phase_key = "m";
  Job retry = first.retry_attempt();
  std::atomic<bool> queued{false};
  // The body mimics a real delay task: sleep, then queue. Thirty seconds far outlasts the test, so
  // `queued` would turn true only if the sleep ran to its end instead of being stopped.
  s.pending_delayed_retries.push_back(PendingDelayedRetry::spawn(retry, [&](std::stop_token stop) {
    if (zr::runtime::sleep_for(std::chrono::seconds(30), stop) == zr::runtime::SleepResult::Stopped) return;
    queued = true;
  }));
  // The entries are handed back rather than destroyed inside the call, so a caller holding the
  // state's lock can release it before their threads are joined.
  std::vector<PendingDelayedRetry> taken = s.close_delayed_retries();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(s.pending_delayed_retries.empty());
  EXPECT_TRUE(s.completed_job_ids.contains(first.root_job_id));
  EXPECT_EQ(s.results.at(retry.id).outcome, Outcome::Skip);
  // One retry_attempt() call gives a retry_count of 1, and the Skip result takes it over.
  EXPECT_EQ(s.results.at(retry.id).retry_count, 1u);
  EXPECT_EQ(s.job_info.at(retry.id).phase_key, "m");
  EXPECT_EQ(s.completed_job_count, 1u);
  taken.clear();  // joins: the stop already fired
  EXPECT_FALSE(queued);
  // The first call emptied the list, so a second one finds nothing to close and the completed
  // count stays at 1.
  EXPECT_TRUE(s.close_delayed_retries().empty());
  EXPECT_EQ(s.completed_job_count, 1u);
}

// A job that was popped but could not be run goes back through requeue_jobs(). It was counted by
// enqueue_job(), so the total stays at 1, and its id must still be listed under slot A.
TEST(OrchestratorState, RequeuedJobsAreNotCountedAgain) {
  OrchestratorState s(1);
  Job t = job::Job{};
  t.id = new_uuid_v4();
  t.slot_id = "A";
  t.stage_scope = StageScope::TeardownEach;
  s.enqueue_job(t);
  std::optional<Job> popped = s.pop_ready_job();
  ASSERT_TRUE(popped);
  s.requeue_jobs({*popped});
  EXPECT_EQ(s.total_job_count, 1u);
  ASSERT_EQ(s.queue.size(), 1u);
  EXPECT_TRUE(s.slot_jobs.at("A").contains(t.id));
}

}  // namespace
}  // namespace zr::execution::state
