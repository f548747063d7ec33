// Closing the jobs of a stopped or killed run: the three lists, the final
// results and counts, and the progress records of emit_job_events() and
// emit_job_event().
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "doc/json.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/worker/testdata/worker_test_support.h"
#include "shell/recording_app_handle.h"

namespace zr::execution::orchestrator {
namespace {

using procedure::schema::StageScope;
using worker::test_support::kSourceDir;
using worker::test_support::python_job;

// The stage and retry count are set after python_job() has built the job, so these two arguments
// win over whatever it put there.
job::Job make_job(std::string key, std::optional<std::string> slot, StageScope stage = StageScope::Main,
                  uint64_t retry_count = 0) {
  job::Job j = python_job(key, std::move(slot));
  j.stage_scope = stage;
  j.retry_count = retry_count;
  return j;
}

// Puts `job` on worker `w` as the launch does: JobInfo, then the tracker.
void run_on(state::OrchestratorState& s, size_t w, const job::Job& job) {
  // Collecting takes the retry count, start time, phase key and slot from this entry. With the
  // tracker entry alone, the job would still be closed, but with count 0 and without a place in
  // the running list.
  s.job_info.insert_or_assign(job.id, state::JobInfo::from_job(job));
  // A failed ASSERT leaves only this helper, not the calling test, and it needs the helper to
  // return void.
  ASSERT_TRUE(s.worker_tracker.assign_job(w, job.id));
}

// Joining key and slot lets one comparison check order and slot text together. A job without a
// slot shows up as "ta@<shared>".
std::vector<std::string> keys(const std::vector<WaitingJob>& jobs) {
  std::vector<std::string> out;
  for (const WaitingJob& j : jobs) out.push_back(j.phase_key + "@" + j.slot);
  return out;
}
// Kept jobs are whole job::Job values whose slot may be unset, so their keys alone are compared.
std::vector<std::string> keys(const std::vector<job::Job>& jobs) {
  std::vector<std::string> out;
  for (const job::Job& j : jobs) out.push_back(j.phase_key);
  return out;
}

TEST(CollectAndCompleteJobs, NothingOpenChangesNothing) {
  for (bool keep : {false, true}) {
    state::OrchestratorState s(2);
    CollectedJobs c = Orchestrator::collect_and_complete_jobs(s, "Execution stopped by user", keep);
    EXPECT_TRUE(c.running.empty() && c.waiting.empty() && c.kept_teardown.empty());
    EXPECT_TRUE(s.results.empty());
    EXPECT_EQ(s.completed_job_count, 0u);
  }
}

// The order of the waiting and kept lists, with and without keep_teardown:
// queue (main, teardown-each, main, teardown-all), two parked slots (with a
// teardown job each) and a held-back shared teardown job.
TEST(CollectAndCompleteJobs, OrderOfTheListsWithAndWithoutKeepingTeardown) {
  struct Case {
    bool keep;
    std::vector<std::string> waiting;
    std::vector<std::string> kept;
  };
  // Without keeping, the held-back job comes first, then the queue in its own order, then the
  // parked slots: 1 + 4 + 3 = 8 closed jobs. With keeping, the queue's te and ta precede the
  // held-back final, which leaves 5 closed and 3 kept. The parked bt is closed in both cases,
  // because parked jobs are cancelled without a look at their stage.
  const std::vector<Case> cases = {
      {false,
       {"final@<shared>", "m1@A", "te@A", "m2@A", "ta@<shared>", "b1@B", "bt@B", "c1@C"},
       {}},
      {true, {"m1@A", "m2@A", "b1@B", "bt@B", "c1@C"}, {"te", "ta", "final"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    state::OrchestratorState s(1);
    s.enqueue_job(make_job("m1", "A"));
    s.enqueue_job(make_job("te", "A", StageScope::TeardownEach));
    s.enqueue_job(make_job("m2", "A"));
    s.enqueue_job(make_job("ta", std::nullopt, StageScope::TeardownAll));
    s.park_slots({{"B", {make_job("b1", "B"), make_job("bt", "B", StageScope::TeardownEach)}},
                  {"C", {make_job("c1", "C")}}});
    s.park_teardown_jobs({make_job("final", std::nullopt, StageScope::TeardownAll)});
    // Queued, parked and held-back jobs all have to be in this total, 8 here, for the sum below to
    // hold.
    const uint64_t total = s.total_job_count;

    CollectedJobs got = Orchestrator::collect_and_complete_jobs(s, "Force killed by user", c.keep);
    EXPECT_EQ(keys(got.waiting), c.waiting);
    EXPECT_EQ(keys(got.kept_teardown), c.kept);
    EXPECT_TRUE(s.queue.empty() && s.pending_slots.empty() && s.pending_teardown_jobs.empty());
    // Every closed job counts as finished; the kept ones are still open.
    EXPECT_EQ(s.completed_job_count, c.waiting.size());
    // 8 + 0 without keeping and 5 + 3 with it. A job lost between the lists, or closed twice,
    // would break the sum.
    EXPECT_EQ(s.completed_job_count + c.kept.size(), total);
    for (const WaitingJob& w : got.waiting) {
      ASSERT_TRUE(s.results.contains(w.job_id));
      const job::JobResult& r = s.results.at(w.job_id);
      EXPECT_EQ(r.outcome, job::Outcome::Skip);
      EXPECT_EQ(r.phase_result, job::PhaseResult::Skip);
      EXPECT_FALSE(r.error) << "a cancelled job carries no reason";
      // Both times come from a single clock reading, so a job that never ran has a duration of
      // exactly zero.
      EXPECT_EQ(r.started_at, r.completed_at);
      EXPECT_TRUE(s.completed_job_ids.contains(w.job_id));
      EXPECT_TRUE(s.job_info.contains(w.job_id));
    }
    // A kept job must have no result yet, since it is handed back to the caller still open.
    for (const job::Job& k : got.kept_teardown) EXPECT_FALSE(s.results.contains(k.id));
  }
}

// Running jobs: ascending worker number, the reason as error text, outcome
// error, the attempt's own retry count (a closed retry attempt stays its
// phase's final attempt); a running job without JobInfo is closed with
// count 0 but not listed. A queued retry keeps its count.
TEST(CollectAndCompleteJobs, RunningJobsAndRetryCounts) {
  state::OrchestratorState s(4);
  const job::Job a2 = make_job("a2", "A", StageScope::Main, 2);
  const job::Job a0 = make_job("a0", "A");
  const job::Job shared = make_job("s", std::nullopt);
  // The workers are filled in the order 2, 0, 3, so the ascending list can only come from the walk
  // over worker numbers, not from the order of assignment.
  run_on(s, 2, a2);
  run_on(s, 0, a0);
  run_on(s, 3, shared);
  const Uuid unknown = new_uuid_v4();
  // Only the tracker knows this job. It sits on worker 1, between two listed jobs, so the running
  // list must go from worker 0 straight to worker 2.
  ASSERT_TRUE(s.worker_tracker.assign_job(1, unknown));
  const job::Job queued_retry = make_job("q", "A", StageScope::Main, 2);
  s.enqueue_retry_job(queued_retry);

  CollectedJobs got = Orchestrator::collect_and_complete_jobs(s, "Execution stopped by user", true);
  ASSERT_EQ(got.running.size(), 3u);
  EXPECT_EQ(got.running[0].worker_id, 0u);
  EXPECT_EQ(got.running[0].job_id, a0.id);
  EXPECT_EQ(got.running[1].worker_id, 2u);
  EXPECT_EQ(got.running[1].phase_key, "a2");
  EXPECT_EQ(got.running[1].phase_name, "Phase a2");
  EXPECT_EQ(got.running[1].slot, "A");
  EXPECT_EQ(got.running[2].worker_id, 3u);
  EXPECT_EQ(got.running[2].slot, "<shared>");
  // Collecting never frees a worker itself; it relies on complete_job() to do so, also for the job
  // without JobInfo.
  EXPECT_FALSE(s.worker_tracker.any_busy());
  for (const Uuid& id : {a0.id, a2.id, shared.id, unknown}) {
    ASSERT_TRUE(s.results.contains(id));
    const job::JobResult& r = s.results.at(id);
    EXPECT_EQ(r.error, "Execution stopped by user");
    EXPECT_EQ(r.outcome, job::Outcome::Error);
    EXPECT_EQ(r.phase_result, job::PhaseResult::Continue);
    // The 2 of a2 travels through its JobInfo into the result; the unknown job keeps the starting
    // value 0.
    EXPECT_EQ(r.retry_count, id == a2.id ? 2u : 0u);
    EXPECT_FALSE(r.timed_out_after || r.next_action);
  }
  // This job is in the main stage, so it is cancelled even though teardown jobs are kept, and its
  // result takes the count from the job itself.
  EXPECT_EQ(s.results.at(queued_retry.id).retry_count, 2u);
  // Four running jobs and one queued retry. The unknown job counts here although only three are
  // listed as running.
  EXPECT_EQ(s.completed_job_count, 5u);
}

doc::Node json_of(const shell::RecordingAppHandle::Event& e) { return doc::parse_json(e.json).value(); }

TEST(EmitJobEvents, RecordsAsTheFrontEndSeesThem) {
  shell::RecordingAppHandle app(kSourceDir, kSourceDir);
  const Uuid a = new_uuid_v4();
  const Uuid b = new_uuid_v4();
  const Uuid c = new_uuid_v4();
  const std::vector<WaitingJob> jobs = {{a, "k1", "Phase 1", "A"},
                                        {b, "k2", "Phase 2", "<shared>"},
                                        {c, "k3", "Phase 3", "B"}};
  Orchestrator::emit_job_events(jobs, job::JobStatus::Skipped, job::Outcome::Skip, "Force killed by user", &app);
  Orchestrator::emit_job_event(a, "A", "k1", "Phase 1", StageScope::TeardownEach, job::JobStatus::Stopping,
                               std::nullopt, std::nullopt, 2, &app);
  const std::vector<shell::RecordingAppHandle::Event> events = app.events();
  ASSERT_EQ(events.size(), 4u);
  for (const auto& e : events) EXPECT_EQ(e.name, "job-progress-event");
  // The records are compared as exact text, so field order and explicit nulls matter. Slot,
  // worker, outcome and error are inserted as raw JSON, which is why callers quote strings
  // themselves and pass null bare.
  auto expected = [](const Uuid& id, std::string slot, std::string key, std::string name, std::string stage,
                     std::string status, std::string worker, std::string outcome, std::string error) {
    return fmt::format(
        R"({{"job_id":"{}","slot_id":{},"phase_key":"{}","phase_name":"{}","stage_scope":"{}","status":"{}",)"
        R"("worker_id":{},"started_at":null,"timeout_ms":null,"outcome":{},"retry_count":0,"error":{}}})",
        id.to_string(), slot, key, name, stage, status, worker, outcome, error);
  };
  EXPECT_EQ(events[0].json, expected(a, "\"A\"", "k1", "Phase 1", "Main", "skipped", "null", "\"skip\"",
                                     "\"Force killed by user\""));
  // The shared slot's display text is turned back into null for the record.
  EXPECT_EQ(events[1].json, expected(b, "null", "k2", "Phase 2", "Main", "skipped", "null", "\"skip\"",
                                     "\"Force killed by user\""));
  EXPECT_EQ(json_of(events[2]).entries.size(), 12u);
  EXPECT_EQ(events[3].json,
            expected(a, "\"A\"", "k1", "Phase 1", "TeardownEach", "stopping", "2", "null", "null"));
}

TEST(EmitJobEvents, NothingWithoutHandleOrJobsAndRefusalsAreIgnored) {
  shell::RecordingAppHandle app(kSourceDir, kSourceDir);
  // A live handle with an empty list; the next two calls reverse this, with something to report
  // but no handle.
  Orchestrator::emit_job_events({}, job::JobStatus::Skipped, std::nullopt, std::nullopt, &app);
  const std::vector<WaitingJob> jobs = {{new_uuid_v4(), "k", "P", "A"}, {new_uuid_v4(), "k2", "P2", "A"}};
  Orchestrator::emit_job_events(jobs, job::JobStatus::Skipped, std::nullopt, std::nullopt, nullptr);
  Orchestrator::emit_job_event(new_uuid_v4(), std::nullopt, "k", "P", StageScope::Main, job::JobStatus::Completed,
                               job::Outcome::Stop, "x", std::nullopt, nullptr);
  EXPECT_TRUE(app.events().empty());
  app.fail_emits("window gone");
  // The result of each emit is discarded, so the check here is simply that the call returns
  // normally while the handle refuses.
  Orchestrator::emit_job_events(jobs, job::JobStatus::Skipped, std::nullopt, std::nullopt, &app);
}

}  // namespace
}  // namespace zr::execution::orchestrator
