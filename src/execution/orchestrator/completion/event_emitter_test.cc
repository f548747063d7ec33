/*
 * Checks the log lines, the event record and its JSON form against exact expected texts. A
 * capturing log sink and a recording application handle stand in for the real outputs, and results
 * are built from a fixed start time plus a chosen duration, so nothing depends on the clock.
 */
#include "execution/orchestrator/completion/event_emitter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "doc/json.h"
#include "shell/recording_app_handle.h"

namespace zr::execution::orchestrator::completion {
namespace {

using job::Job;
using job::JobResult;
using job::Outcome;
using procedure::schema::StageScope;

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::completion::event_emitter";

// The records of this module as "LEVEL message".
std::vector<std::string> lines(const ::zr::log::CaptureSink& sink) {
  // Filtering by target keeps records logged by other modules out of the comparisons.
  std::vector<std::string> out;
  for (const ::zr::log::CapturedRecord& r : sink.records())
    if (r.target == kTarget) out.push_back(std::string(::zr::log::level_name(r.level)) + " " + r.message);
  return out;
}

JobResult ran_for(int64_t ms) {
  JobResult r;
  r.started_at = from_unix_millis(1'767'225'600'000);  // 2026-01-01T00:00:00Z
  // A negative value puts the end before the start, which the -500 case uses to check that the
  // duration is held at 0.
  r.completed_at = r.started_at + std::chrono::milliseconds(ms);
  return r;
}

// The wanted lines are the complete list in order, so an extra or missing record fails the case
// too.
struct CompletionLogCase {
  const char* name;
  std::optional<std::string> slot;
  const char* phase_name;
  int64_t ms;
  Outcome outcome;
  std::optional<std::string> error;
  std::vector<std::string> want;
};

// The durations also pin the rounding to one decimal: 340 ms is 0.34 and prints as 0.3, while 50
// ms is 0.05 and prints as 0.1.
TEST(LogPhaseCompletion, LevelLabelAndDuration) {
  const CompletionLogCase cases[] = {
      {"pass of a shared phase", std::nullopt, "Init", 1234, Outcome::Pass, std::nullopt, {"INFO Init (1.2s)"}},
      {"failure in a slot with its error", "A", "Measure", 340, Outcome::Fail, "boom",
       {"ERROR Measure [A] (0.3s)", "ERROR   boom"}},
      {"skip is logged like a failure", "A", "Measure", 50, Outcome::Skip, std::nullopt, {"ERROR Measure [A] (0.1s)"}},
      {"converted error has no duration", std::nullopt, "Init", 0, Outcome::Error, "Connection closed",
       {"ERROR Init (0.0s)", "ERROR   Connection closed"}},
      {"end before start counts as 0", "B", "Init", -500, Outcome::Timeout, std::nullopt, {"ERROR Init [B] (0.0s)"}},
  };
  for (const CompletionLogCase& c : cases) {
    SCOPED_TRACE(c.name);
    Job job = Job::create(c.slot, "k", c.phase_name, StageScope::Main, "m", "run", {}, {}, {}, std::nullopt, 3,
                          std::nullopt, {}, {});
    ::zr::log::CaptureSink sink;
    log_phase_completion(job, ran_for(c.ms), c.outcome, c.error);
    EXPECT_EQ(lines(sink), c.want);
  }
}

TEST(LogResourceUsage, OnlyWithFiguresAndDebugOn) {
  Job job = Job::create(std::nullopt, "k", "Build", StageScope::Main, "m", "run", {}, {}, {}, std::nullopt, 3,
                        std::nullopt, {}, {});
  JobResult r = ran_for(10);
  ::zr::log::CaptureSink sink;
  // The result has no figures yet, so nothing may be logged even though debug records are
  // captured.
  log_resource_usage(job, r);
  EXPECT_TRUE(lines(sink).empty());

  // 100.25 is exact in binary and lies halfway between two one-decimal values; it is rounded to
  // the even digit and prints as 100.2, not 100.3.
  r.resource_metrics = job::ResourceMetrics{12.34f, 9.0, 256.04, 100.25, 3};
  log_resource_usage(job, r);
  EXPECT_EQ(lines(sink), (std::vector<std::string>{
                             "DEBUG Resource usage for 'Build': CPU: 12.3%, Memory: 256.0MB peak, 100.2MB avg, "
                             "Processes: 3"}));
  ::zr::log::set_max_level(::zr::log::Level::Info);
  log_resource_usage(job, r);
  // Still the one line from the call before: with the level at info the debug record is not
  // written.
  EXPECT_EQ(lines(sink).size(), 1u);
}

TEST(EmitJobCompleteEvent, RecordByteForByte) {
  Job job = Job::create("A", "measure", "Measure", StageScope::TeardownEach, "m", "run", {}, {}, {}, 5000, 2,
                        std::nullopt, {}, {});
  job.retry_count = 1;
  // A fixed id, since the expected JSON below contains it literally.
  const Uuid job_id = *Uuid::parse("0b6f7c1e-3a52-4c8e-9d0f-1a2b3c4d5e6f");
  JobResult r = ran_for(1500);
  r.completed_at += std::chrono::microseconds(250);  // a fraction of 6 digits, duration still 1500 ms
  r.phase_result = job::PhaseResult::Retry;
  r.next_action = procedure::schema::PhaseNextAction::Retry;
  r.logs.push_back(log::LogEntry{"2026-01-01T00:00:01+00:00", "INFO", "hello", std::nullopt, std::nullopt});

  shell::RecordingAppHandle app(".", ".");
  ::zr::log::CaptureSink sink;
  // The error text is given only as an argument while r.error stays unset, so finding it in the
  // JSON shows which of the two is used.
  emit_job_complete_event(app, job_id, job, r, Outcome::Retry, std::string("try again"), 4, {"1a2b3c4d_scope.png"},
                          false);
  ASSERT_EQ(app.events().size(), 1u);
  EXPECT_EQ(app.events()[0].name, "job-complete-event-wrapper");
  // Comparing the whole string also pins the key order, null for absent resource figures, and the
  // omission of a log entry's unset fields.
  EXPECT_EQ(app.events()[0].json,
            "{\"job_id\":\"0b6f7c1e-3a52-4c8e-9d0f-1a2b3c4d5e6f\",\"slot_id\":\"A\",\"phase_key\":\"measure\","
            "\"phase_name\":\"Measure\",\"stage_scope\":\"TeardownEach\",\"outcome\":\"retry\",\"action\":\"Retry\","
            "\"next_action\":\"Retry\",\"measurements\":[],\"attachments\":[\"1a2b3c4d_scope.png\"],"
            "\"logs\":[{\"timestamp\":\"2026-01-01T00:00:01+00:00\",\"level\":\"INFO\",\"message\":\"hello\"}],"
            "\"resource_metrics\":null,\"retry_count\":1,\"retry_limit\":2,"
            "\"started_at\":\"2026-01-01T00:00:00+00:00\",\"completed_at\":\"2026-01-01T00:00:01.500250+00:00\","
            "\"duration_ms\":1500,\"worker_id\":4,\"error\":\"try again\"}");
  EXPECT_EQ(lines(sink), (std::vector<std::string>{
                             "DEBUG Emitting job-complete for Measure: outcome=Retry, is_retry_limit_exceeded=false"}));

  // A shared job without next action, with resource figures; a failing
  // front end changes nothing.
  Job shared = Job::create(std::nullopt, "init", "Init", StageScope::SetupAll, "m", "run", {}, {}, {}, std::nullopt,
                           3, std::nullopt, {}, {});
  // Start and end are equal here, which gives the duration of 0 expected below.
  JobResult plain = ran_for(0);
  plain.resource_metrics = job::ResourceMetrics{1.0f, 0.5, 2.0, 1.0, 1};
  events::JobCompleteEvent e = make_job_complete_event(job_id, shared, plain, Outcome::Pass, std::nullopt, 0, {});
  EXPECT_FALSE(e.slot_id);
  EXPECT_FALSE(e.next_action);
  // The phase result was not set on this result, so this checks the default one.
  EXPECT_EQ(e.action, "Continue");
  EXPECT_EQ(e.duration_ms, 0u);
  EXPECT_EQ(e.resource_metrics, plain.resource_metrics);
  app.fail_emits("window gone");
  emit_job_complete_event(app, job_id, shared, plain, Outcome::Pass, std::nullopt, 0, {}, true);
  // The count is still 1 from the first emit: the failed one records nothing, and the call returns
  // normally.
  EXPECT_EQ(app.events().size(), 1u);
}

}  // namespace
}  // namespace zr::execution::orchestrator::completion
