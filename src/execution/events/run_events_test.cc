// JSON of the run's event records.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "doc/json.h"
#include "execution/events/execution_plan.h"
#include "execution/events/execution_progress_event.h"
#include "execution/events/execution_stats.h"
#include "execution/events/job_complete_event.h"
#include "execution/events/job_progress.h"

namespace zr::execution::events {
namespace {

using namespace std::chrono_literals;
using procedure::schema::StageScope;

// 2024-05-01T12:30:05Z
constexpr int64_t kMillis = 1714566605000;

// Takes nanoseconds so that a test can place a time at any fraction of a second after the base, as
// at(120ms) does for 12:30:05.120.
UtcTime at(std::chrono::nanoseconds offset) { return from_unix_millis(kMillis) + offset; }

TEST(JobProgress, WritesEveryFieldNullWhenAbsent) {
  JobProgress p;
  p.job_id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  p.phase_key = "boot";
  p.phase_name = "Boot";
  p.stage_scope = StageScope::SetupAll;
  p.status = job::JobStatus::Skipped;
  p.outcome = job::Outcome::Skip;
  // The error is present but empty, so it must be written as "" and not as null.
  p.error = "";
  EXPECT_EQ(doc::write_json(JobProgressEvent{p}.to_json()),
            R"({"job_id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","slot_id":null,"phase_key":"boot",)"
            R"("phase_name":"Boot","stage_scope":"SetupAll","status":"skipped","worker_id":null,)"
            R"("started_at":null,"timeout_ms":null,"outcome":"skip","retry_count":0,"error":""})");

  // The same record is used again with the optional fields swapped: those that were absent are now
  // set, while outcome and error are cleared and must turn back into null. job_id, phase and scope
  // carry over from the first half.
  p.slot_id = "slot_1";
  p.status = job::JobStatus::Running;
  p.worker_id = 5000000000;  // beyond 32 bits, still written in full
  p.started_at = at(120ms);
  p.timeout_ms = 30000;
  p.outcome.reset();
  p.retry_count = 2;
  p.error.reset();
  // Called on the payload itself this time. The event wrapper adds no enclosing object, so both
  // routes give the same shape.
  EXPECT_EQ(doc::write_json(p.to_json()),
            R"({"job_id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","slot_id":"slot_1","phase_key":"boot",)"
            R"("phase_name":"Boot","stage_scope":"SetupAll","status":"running","worker_id":5000000000,)"
            R"("started_at":"2024-05-01T12:30:05.120Z","timeout_ms":30000,"outcome":null,"retry_count":2,)"
            R"("error":null})");
}

TEST(ExecutionStats, RecordFormAndSortedValueForm) {
  ExecutionStats s;
  // A fresh record writes its counts as 0, its absent values as null and its empty maps as {}, so
  // every key is there before a run has started.
  EXPECT_EQ(doc::write_json(ExecutionStatsEvent{s}.to_json()),
            R"({"total_jobs":0,"completed_jobs":0,"failed_jobs":0,"running_jobs":0,"queued_jobs":0,)"
            R"("workers_busy":0,"workers_total":0,"run_outcome":null,"run_dir":null,"run_id":null,)"
            R"("slot_outcomes":{},"slot_run_ids":{},"start_time":null,"end_time":null,"report_errors":{}})");

  s.total_jobs = 12;
  s.completed_jobs = 4;
  s.failed_jobs = 1;
  s.running_jobs = 2;
  s.queued_jobs = 6;
  s.workers_busy = 2;
  s.workers_total = 8;
  s.run_outcome = job::Outcome::Fail;
  s.run_dir = "2024-05-01_12-30-05_RUN_1b4e28ba_A";
  s.run_id = "run-1";
  // Inserted with B first; the expected text has A before B, so the output order comes from the
  // slot name and not from insertion.
  s.slot_outcomes = {{"B", job::Outcome::Pass}, {"A", job::Outcome::Fail}};
  s.slot_run_ids = {{"A", "r-a"}};
  s.start_time = at(0ns);
  // Half a millisecond needs more than three digits, so 1500us is expected as .001500, while the
  // whole second of start_time carries no fraction at all. The 120ms in the job test shows the
  // three-digit form.
  s.end_time = at(1500us);
  s.report_errors = {{"A", "Failed to write report: cannot write /r/report.json: No space left on device"}};
  EXPECT_EQ(doc::write_json(ExecutionCompleteEvent{s}.to_json()),
            R"({"total_jobs":12,"completed_jobs":4,"failed_jobs":1,"running_jobs":2,"queued_jobs":6,)"
            R"("workers_busy":2,"workers_total":8,"run_outcome":"fail",)"
            R"("run_dir":"2024-05-01_12-30-05_RUN_1b4e28ba_A","run_id":"run-1",)"
            R"("slot_outcomes":{"A":"fail","B":"pass"},"slot_run_ids":{"A":"r-a"},)"
            R"("start_time":"2024-05-01T12:30:05Z","end_time":"2024-05-01T12:30:05.001500Z",)"
            R"("report_errors":{"A":"Failed to write report: cannot write /r/report.json: No space left on device"}})");
  // The value form holds the same data with the top-level keys sorted too, so completed_jobs comes
  // first and total_jobs moves towards the end.
  EXPECT_EQ(doc::write_json(s.to_json_value()),
            R"({"completed_jobs":4,"end_time":"2024-05-01T12:30:05.001500Z","failed_jobs":1,"queued_jobs":6,)"
            R"("report_errors":{"A":"Failed to write report: cannot write /r/report.json: No space left on device"},)"
            R"("run_dir":"2024-05-01_12-30-05_RUN_1b4e28ba_A","run_id":"run-1","run_outcome":"fail",)"
            R"("running_jobs":2,"slot_outcomes":{"A":"fail","B":"pass"},"slot_run_ids":{"A":"r-a"},)"
            R"("start_time":"2024-05-01T12:30:05Z","total_jobs":12,"workers_busy":2,"workers_total":8})");
}

TEST(ExecutionProgress, PercentageInSinglePrecision) {
  struct Case {
    uint64_t completed, total;
    uint32_t percentage;
  };
  // A total of 0 gives 0 even with 5 completed, 1/3 is cut down to 33, and 7/2 gives 350 because
  // nothing caps the result. The rows over 100 pin the float arithmetic: in single precision 0.53
  // times 100 falls just under 53 and is cut to 52, while 0.29 and 0.57 round up to 29 and 57.
  // Double precision would give 53, 28 and 56 instead.
  const Case cases[] = {{0, 0, 0},    {5, 0, 0},      {1, 3, 33},     {29, 100, 29}, {53, 100, 52},
                        {57, 100, 57}, {3, 3, 100},   {0, 7, 0},      {7, 2, 350}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.completed << "/" << c.total);
    EXPECT_EQ(progress_percentage(c.completed, c.total), c.percentage);
  }
}

TEST(ExecutionProgress, SummaryObjectHasSortedKeys) {
  ExecutionStats s;
  s.total_jobs = 3;
  s.completed_jobs = 1;
  s.workers_total = 2;
  s.start_time = at(0ns);
  // Set only to show that the summary drops it: the expected text has no run_id. The percentage of
  // 33 is derived from 1 completed job out of 3.
  s.run_id = "not in the summary";
  auto event = OrchestratorExecutionProgressEvent::from_stats(s);
  EXPECT_EQ(doc::write_json(event.to_json()),
            R"({"execution_id":"current","stats":{"completed_jobs":1,"end_time":null,"failed_jobs":0,)"
            R"("percentage":33,"queued_jobs":0,"running_jobs":0,"start_time":"2024-05-01T12:30:05Z",)"
            R"("total_jobs":3,"workers_busy":0,"workers_total":2}})");
}

TEST(JobCompleteEvent, WritesOffsetTimesAndEveryField) {
  JobCompleteEvent e;
  e.job_id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  e.phase_key = "measure";
  e.phase_name = "Measure";
  e.outcome = job::Outcome::Retry;
  e.action = "Retry";
  // These times are stored as text with a +00:00 offset, unlike the Z form the other events use,
  // and again with a fraction only when there is one.
  e.started_at = JobCompleteEvent::time_text(at(0ns));
  e.completed_at = JobCompleteEvent::time_text(at(2250ms));
  // The extra 999us do not fill another millisecond, so the duration stays 2250 and is not rounded
  // up to 2251.
  e.duration_ms = JobCompleteEvent::duration_between(at(0ns), at(2250ms + 999us));
  e.retry_count = 1;
  e.retry_limit = 3;
  e.worker_id = 4;
  e.attachments = {"scope.png"};
  // A log entry leaves its two absent fields out altogether, in contrast to the event around it,
  // which writes absent fields as null.
  e.logs = {log::LogEntry{"2024-05-01T12:30:05Z", "INFO", "hello", std::nullopt, std::nullopt}};
  EXPECT_EQ(doc::write_json(JobCompleteEventWrapper{e}.to_json()),
            R"({"job_id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","slot_id":null,"phase_key":"measure",)"
            R"("phase_name":"Measure","stage_scope":"Main","outcome":"retry","action":"Retry",)"
            R"("next_action":null,"measurements":[],"attachments":["scope.png"],)"
            R"("logs":[{"timestamp":"2024-05-01T12:30:05Z","level":"INFO","message":"hello"}],)"
            R"("resource_metrics":null,"retry_count":1,"retry_limit":3,)"
            R"("started_at":"2024-05-01T12:30:05+00:00","completed_at":"2024-05-01T12:30:07.250+00:00",)"
            R"("duration_ms":2250,"worker_id":4,"error":null})");

  e.slot_id = "A";
  e.next_action = "Stop";
  e.error = "boom";
  e.resource_metrics = job::ResourceMetrics{12.3f, 1.5, 20, 10, 2};
  // The second half looks for fragments, as the full layout is already pinned above. The 12.3f
  // must print as 12.3, without the extra digits that widening a float to double would bring, and
  // the closing brace after "boom" shows that error is the last key.
  std::string json = doc::write_json(e.to_json());
  EXPECT_NE(json.find(R"("slot_id":"A")"), std::string::npos);
  EXPECT_NE(json.find(R"("next_action":"Stop")"), std::string::npos);
  EXPECT_NE(json.find(R"("resource_metrics":{"cpu_usage_percent":12.3,)"), std::string::npos);
  EXPECT_NE(json.find(R"("error":"boom"})"), std::string::npos);
}

TEST(JobCompleteEvent, DurationIsNeverNegative) {
  // An end before its start gives 0; the result is unsigned, so a plain subtraction would
  // otherwise wrap to a huge number.
  EXPECT_EQ(JobCompleteEvent::duration_between(at(5ms), at(0ns)), 0u);
  EXPECT_EQ(JobCompleteEvent::duration_between(at(0ns), at(0ns)), 0u);
  // 999us is cut to 0, and a full millisecond is the first step that counts.
  EXPECT_EQ(JobCompleteEvent::duration_between(at(0ns), at(999us)), 0u);
  EXPECT_EQ(JobCompleteEvent::duration_between(at(0ns), at(1ms)), 1u);
}

TEST(ExecutionPlan, WritesKeysInOrder) {
  ExecutionPlan plan;
  // An empty plan still writes its four lists as [] and the job total as 0.
  EXPECT_EQ(doc::write_json(ExecutionPlanEvent{plan}.to_json()),
            R"({"phases":[],"plugs_all":[],"plugs_each":[],"slots":[],"total_expected_jobs":0})");
}

}  // namespace
}  // namespace zr::execution::events
