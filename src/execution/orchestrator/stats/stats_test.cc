// The run statistics of an orchestrator with a fabricated run state (no
// worker process is started): snapshots of a run in progress, finished,
// stopping and waiting for a delayed retry, the report writers' part, the
// progress percentage and the two events.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "doc/json.h"
#include "execution/events/execution_progress_event.h"
#include "execution/orchestrator/orchestrator.h"
#include "shell/recording_app_handle.h"
#include "test_dir.h"

namespace zr::execution::orchestrator {
namespace {

using job::JobResult;
using job::Outcome;
using job::PhaseResult;
using procedure::schema::PhaseNextAction;
using procedure::schema::StageScope;

// 2024-05-01T12:30:05Z
constexpr int64_t kMillis = 1714566605000;

procedure::schema::ProcedureDefinition demo_procedure() {
  procedure::schema::ProcedureDefinition p;
  p.name = "Demo";
  return p;
}

// A planned job of `key` in `slot` (nullopt: shared).
job::Job make_job(const std::string& key, std::optional<std::string> slot, StageScope stage = StageScope::Main) {
  job::Job job;
  job.id = new_uuid_v4();
  // A first attempt is its own root. A retry made by copying the job and changing only its id and
  // retry count still points back to this first id.
  job.root_job_id = job.id;
  job.slot_id = std::move(slot);
  job.phase_key = key;
  job.phase_name = "Phase " + key;
  job.stage_scope = stage;
  return job;
}

// Tests write the run state directly and then read it back through get_stats, so each expected
// number comes from the entries a test filed itself. The orchestrator is created with three
// workers, which is why workers_total is 3 and worker index 2 can take a job.
class StatsTest : public ::testing::Test {
 protected:
  StatsTest() : o_(Orchestrator::create(3, dir_.path().string(), "exec-1", "run-1", demo_procedure(), "secret")) {}

  // Hands out the state without locking it. A write lock held by the test across get_stats would
  // block the read lock taken there.
  state::OrchestratorState& run() { return o_.state->value; }

  // A finished attempt of `key` in `slot` (nullopt: shared), filed as the
  // completion handling files it.
  Uuid finish(const std::string& key, std::optional<std::string> slot, JobResult result,
              StageScope stage = StageScope::Main) {
    job::Job job = make_job(key, slot, stage);
    // The slot reduction finds a slot's attempts through job_slots. Without this entry the result
    // would still count for the run but for no slot, because its JobInfo names a slot and so
    // cannot pass as shared set-up.
    if (slot) run().job_slots.emplace(job.id, *slot);
    // Final attempts are chosen by the retry count in the result, not the one in the job, so the
    // two are kept equal.
    result.retry_count = job.retry_count;
    run().complete_job_with_info(job.id, job, std::move(result));
    return job.id;
  }

  // A job queued for `slot`.
  job::Job queue(const std::string& key, const std::string& slot) {
    job::Job job = make_job(key, slot);
    run().enqueue_job(job);
    return job;
  }

  // Report writers for `slots`; the first `started` of them with a run id.
  void add_report_writers(std::initializer_list<const char*> slots, size_t started) {
    size_t i = 0;
    for (const char* slot : slots) {
      auto m = reports::ReportManager::create(dir_.path() / "proc.yaml");
      ASSERT_TRUE(m) << m.error();
      // A failed assertion here leaves only this helper, and the test goes on with the writers
      // added so far.
      if (i++ < started) {
        auto s = m->start_report(fmt::format("run-{}", slot), "exec-1", std::string(slot), demo_procedure(),
                                 std::nullopt);
        ASSERT_TRUE(s) << s.error();
      }
      // Writers are filed whether or not they were started. With {"A", "B", "C"} and started = 2,
      // A and B have run ids and C has none, yet all three get a slot verdict once the run is
      // decided.
      o_.report_managers->by_slot.emplace(slot, std::move(*m));
    }
  }

  // A failed phase with no error text and Continue as its next action, which the verdict rule
  // turns into Fail rather than Error.
  static JobResult failed() {
    JobResult r;
    r.phase_result = PhaseResult::Fail;
    r.outcome = Outcome::Fail;
    r.next_action = PhaseNextAction::Continue;
    return r;
  }

  test::TempDir dir_;
  Orchestrator o_;
};

TEST_F(StatsTest, InProgressHasCountersButNoVerdicts) {
  add_report_writers({"A", "B"}, 2);
  finish("boot", "A", JobResult{});
  finish("boot", "B", failed());
  JobResult timed_out;
  // Setting the timeout alone is enough for the attempt to count as failed; together with boot in
  // B that gives the two failed jobs expected below.
  timed_out.timed_out_after = 500;
  finish("flash", "A", timed_out);
  queue("measure", "A");
  queue("measure", "B");
  queue("flash", "B");
  // Popping one of the three queued jobs and giving it to a worker leaves two queued and one busy.
  std::optional<job::Job> running = run().pop_ready_job();
  ASSERT_TRUE(running);
  ASSERT_TRUE(run().worker_tracker.assign_job(2, running->id));
  // Deliberately not the sum of the parts: 3 completed, 1 running and 2 queued make 6, so a 7 in
  // the snapshot can only come from the stored counter.
  run().total_job_count = 7;
  o_.start_time = from_unix_millis(kMillis);

  events::ExecutionStats s = o_.get_stats();
  EXPECT_EQ(s.total_jobs, 7u);
  EXPECT_EQ(s.completed_jobs, 3u);
  EXPECT_EQ(s.failed_jobs, 2u);
  EXPECT_EQ(s.running_jobs, 1u);
  EXPECT_EQ(s.workers_busy, 1u);
  EXPECT_EQ(s.queued_jobs, 2u);
  EXPECT_EQ(s.workers_total, 3u);
  // Jobs are still queued and the run is not stopping, so nothing is decided: verdicts and slot
  // run ids stay empty although both writers have started. The report folder below does not wait
  // for that decision.
  EXPECT_EQ(s.run_outcome, std::nullopt);
  EXPECT_TRUE(s.slot_outcomes.empty());
  EXPECT_TRUE(s.slot_run_ids.empty());
  EXPECT_EQ(s.run_id, "run-1");
  EXPECT_EQ(s.run_dir, o_.report_managers->by_slot.at("A").get_current_report_dir_name());
  ASSERT_TRUE(s.run_dir);
  EXPECT_NE(s.run_dir->find("_A"), std::string::npos) << *s.run_dir;
  EXPECT_EQ(s.start_time, from_unix_millis(kMillis));
  EXPECT_EQ(s.end_time, std::nullopt);
}

TEST_F(StatsTest, FinishedRunHasRunAndSlotVerdicts) {
  add_report_writers({"A", "B", "C"}, 2);
  // A: timed out on the first attempt, passed on the retry.
  job::Job first = make_job("flash", "A");
  run().job_slots.emplace(first.id, "A");
  JobResult timed_out;
  timed_out.timed_out_after = 500;
  timed_out.next_action = PhaseNextAction::Retry;
  run().complete_job_with_info(first.id, first, timed_out);
  job::Job retry = first;
  // Results are keyed by job id, so the retry needs its own id to stand beside the first attempt
  // instead of colliding with it.
  retry.id = new_uuid_v4();
  retry.retry_count = 1;
  run().job_slots.emplace(retry.id, "A");
  JobResult passed;
  // This count makes the pass win: for flash in A, 1 is greater than the timed-out attempt's 0.
  passed.retry_count = 1;
  run().complete_job_with_info(retry.id, retry, passed);
  // B: a failure that let the run go on.
  finish("flash", "B", failed());
  // A shared main phase that failed: the run's verdict only.
  finish("calibrate", std::nullopt, failed());

  o_.end_time = from_unix_millis(kMillis + 1500);
  events::ExecutionStats s = o_.get_stats();
  // Failures are counted per stored attempt, not per final one: the timed-out first try in A,
  // flash in B and the shared calibrate. A still passes, as its retry replaced the timeout.
  EXPECT_EQ(s.failed_jobs, 3u);
  EXPECT_EQ(s.run_outcome, Outcome::Fail);
  // C has no results at all, and a verdict over no attempts is a pass.
  EXPECT_EQ(s.slot_outcomes,
            (std::map<std::string, Outcome>{{"A", Outcome::Pass}, {"B", Outcome::Fail}, {"C", Outcome::Pass}}));
  EXPECT_EQ(s.slot_run_ids, (std::map<std::string, std::string>{{"A", "run-A"}, {"B", "run-B"}}));
  EXPECT_EQ(s.end_time, from_unix_millis(kMillis + 1500));

  // A run error makes the run and every slot an error.
  run().run_error = "Failed to create all-slots plugs: x";
  s = o_.get_stats();
  // The run error is handed to every slot's verdict as well, so even C, which ran nothing, turns
  // into an error.
  EXPECT_EQ(s.run_outcome, Outcome::Error);
  EXPECT_EQ(s.slot_outcomes,
            (std::map<std::string, Outcome>{{"A", Outcome::Error}, {"B", Outcome::Error}, {"C", Outcome::Error}}));
}

// A report that could not be written: its slot and the run are errors,
// with the reason, and the run names no report folder to open.
TEST_F(StatsTest, AReportThatCouldNotBeWrittenMakesAnErrorRun) {
  add_report_writers({"A", "B"}, 2);
  finish("flash", "A", JobResult{});
  finish("flash", "B", JobResult{});
  const std::string why = "Failed to write report: cannot write /r/report.json: No space left on device";
  o_.report_managers->failed.emplace("A", why);
  events::ExecutionStats s = o_.get_stats();
  EXPECT_EQ(s.run_outcome, Outcome::Error);
  // A's only job passed; the entry in the failed map overwrites that verdict, while B keeps its
  // own.
  EXPECT_EQ(s.slot_outcomes, (std::map<std::string, Outcome>{{"A", Outcome::Error}, {"B", Outcome::Pass}}));
  EXPECT_EQ(s.report_errors, (std::map<std::string, std::string>{{"A", why}}));
  // The folder shown is that of the first writer, here A, the one that failed. A failure in B
  // alone would leave A's folder in place.
  EXPECT_EQ(s.run_dir, std::nullopt);
}

TEST_F(StatsTest, EmptyFinishedRunPassesWithoutWriters) {
  // A fresh state has nothing queued, running or pending, so it already counts as finished.
  events::ExecutionStats s = o_.get_stats();
  EXPECT_EQ(s.run_outcome, Outcome::Pass);
  EXPECT_EQ(s.run_dir, std::nullopt);
  EXPECT_TRUE(s.slot_outcomes.empty());
  EXPECT_EQ(s.run_id, "run-1");
}

TEST_F(StatsTest, StoppingDecidesWhileJobsRun) {
  add_report_writers({"A"}, 0);
  finish("boot", "A", JobResult{});
  job::Job running = queue("measure", "A");
  // Popped before report is queued, so the job taken can only be measure.
  ASSERT_EQ(run().pop_ready_job()->id, running.id);
  ASSERT_TRUE(run().worker_tracker.assign_job(0, running.id));
  queue("report", "A");
  EXPECT_EQ(o_.get_stats().run_outcome, std::nullopt);

  run().stopping = true;
  events::ExecutionStats s = o_.get_stats();
  // The stop flag alone decides the run, though one job is running and another is queued.
  EXPECT_EQ(s.run_outcome, Outcome::Stop);
  EXPECT_EQ(s.slot_outcomes, (std::map<std::string, Outcome>{{"A", Outcome::Stop}}));
  EXPECT_TRUE(s.slot_run_ids.empty());  // the writer never started
  EXPECT_EQ(s.run_dir, std::nullopt);

  // A running job closed by the stop with its reason: error.
  JobResult closed;
  closed.error = "Stopped by user";
  run().complete_job_with_info(running.id, running, closed);
  s = o_.get_stats();
  // An error outranks the stop. The report job is still queued, so it is the stop flag that keeps
  // the run decided here.
  EXPECT_EQ(s.run_outcome, Outcome::Error);
  EXPECT_EQ(s.slot_outcomes, (std::map<std::string, Outcome>{{"A", Outcome::Error}}));
}

TEST_F(StatsTest, PendingDelayedRetryOrParkedTeardownIsNotFinished) {
  add_report_writers({"A"}, 1);
  finish("flash", "A", failed());
  EXPECT_EQ(o_.get_stats().run_outcome, Outcome::Fail);

  // An empty entry will do, since its presence alone keeps the run unfinished. The run id of the
  // started writer is withheld again too.
  run().pending_delayed_retries.emplace_back();
  events::ExecutionStats s = o_.get_stats();
  EXPECT_EQ(s.run_outcome, std::nullopt);
  EXPECT_TRUE(s.slot_outcomes.empty());
  EXPECT_TRUE(s.slot_run_ids.empty());
  run().pending_delayed_retries.clear();

  // A parked teardown job is outside the queue, so an empty queue and idle workers are not enough
  // to call the run finished.
  run().pending_teardown_jobs.push_back(make_job("report", std::nullopt, StageScope::TeardownAll));
  EXPECT_EQ(o_.get_stats().run_outcome, std::nullopt);
}

TEST_F(StatsTest, SlotFailsAfterSharedSetupFailure) {
  add_report_writers({"A", "B"}, 2);
  finish("prepare", std::nullopt, failed(), StageScope::SetupAll);
  finish("measure", "A", JobResult{});
  events::ExecutionStats s = o_.get_stats();
  EXPECT_EQ(s.run_outcome, Outcome::Fail);
  // A fails although its own measure passed, and B fails without having run anything, because the
  // shared set-up counts for both.
  EXPECT_EQ(s.slot_outcomes, (std::map<std::string, Outcome>{{"A", Outcome::Fail}, {"B", Outcome::Fail}}));
}

TEST(ProgressPercentage, SinglePrecisionWithoutWrapping) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    uint64_t completed, total;
    uint32_t percentage;
  };
  // The quotient is taken in single precision and the product cut off, not rounded: 53/100 is
  // stored just under 0.53, so times 100 it gives 52.999996 and then 52. A total of zero yields 0,
  // values above 100 are not capped, and a result too large for 32 bits stays at the maximum.
  const Case cases[] = {
      {0, 0, 0},       {9, 0, 0},         {1, 3, 33},
      {53, 100, 52},   {59, 100, 58},     {100, 100, 100},
      {150, 100, 150}, {kMax, kMax, 100}, {kMax, 1, std::numeric_limits<uint32_t>::max()},
      {0, kMax, 0},    {1, kMax, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.completed << "/" << c.total);
    EXPECT_EQ(events::progress_percentage(c.completed, c.total), c.percentage);
  }
}

TEST_F(StatsTest, EmitsBothEventsWithExactJson) {
  add_report_writers({"A"}, 1);
  run().total_job_count = 3;
  finish("boot", "A", JobResult{});
  o_.start_time = from_unix_millis(kMillis);
  // 1500 microseconds appear as .001500 in the JSON, while the start time, a whole second, has no
  // fraction.
  o_.end_time = from_unix_millis(kMillis) + std::chrono::microseconds(1500);
  shell::RecordingAppHandle app(dir_.path(), dir_.path());
  o_.emit_stats(&app);

  const std::string run_dir = *o_.report_managers->by_slot.at("A").get_current_report_dir_name();
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  // The order is fixed: the full statistics go out first, then the progress event built from the
  // same snapshot.
  EXPECT_EQ(events[0].name, "execution-stats-event");
  EXPECT_EQ(events[0].json,
            fmt::format(R"({{"total_jobs":3,"completed_jobs":1,"failed_jobs":0,"running_jobs":0,"queued_jobs":0,)"
                        R"("workers_busy":0,"workers_total":3,"run_outcome":"pass","run_dir":"{}","run_id":"run-1",)"
                        R"("slot_outcomes":{{"A":"pass"}},"slot_run_ids":{{"A":"run-A"}},)"
                        R"("start_time":"2024-05-01T12:30:05Z","end_time":"2024-05-01T12:30:05.001500Z","report_errors":{{}}}})",
                        run_dir));
  EXPECT_EQ(events[1].name, "orchestrator-execution-progress-event");
  // Compared as text, so key order matters: the keys inside stats are alphabetical here, unlike in
  // the first event. One of three jobs gives 33 percent.
  EXPECT_EQ(events[1].json,
            R"({"execution_id":"current","stats":{"completed_jobs":1,"end_time":"2024-05-01T12:30:05.001500Z",)"
            R"("failed_jobs":0,"percentage":33,"queued_jobs":0,"running_jobs":0,)"
            R"("start_time":"2024-05-01T12:30:05Z","total_jobs":3,"workers_busy":0,"workers_total":3}})");

  // Failed emits are dropped without harm.
  app.fail_emits("window gone");
  o_.emit_stats(&app);
  EXPECT_EQ(app.events().size(), 2u);
}

TEST_F(StatsTest, NoHandleTakesNoSnapshot) {
  // With the run state locked for writing, a snapshot would wait forever.
  std::unique_lock lock(o_.state->mutex);
  // The null check comes before the snapshot; with the two swapped, this test would hang rather
  // than fail.
  o_.emit_stats(nullptr);
  SUCCEED();
}

}  // namespace
}  // namespace zr::execution::orchestrator
