/*
 * Runs the conversion over a table of error texts with and without a time-out figure, and checks
 * the returned result together with the one record it logs. No start time is passed, so the
 * fallback for a missing start is covered as well.
 */
#include "execution/orchestrator/completion/error_handling.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/log_capture.h"

namespace zr::execution::orchestrator::completion {
namespace {

using job::Job;
using job::JobResult;
using job::Outcome;
using procedure::schema::StageScope;

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::completion::error_handling";

// One input pair and the three fields that depend on it; what is the same for all cases is checked
// in the test body.
struct ConvertCase {
  const char* name;
  std::string error;
  std::optional<uint64_t> timed_out_after_ms;
  // At most one of these two expectations is set in a row: a time-out leaves the error unset, an
  // error leaves the figure unset.
  std::optional<std::string> want_error;
  std::optional<uint64_t> want_timed_out_after;
  Outcome want_outcome;
};

// The figure of the job task decides a time-out; the words never do.
const ConvertCase kCases[] = {
    {"job task time-out", "Phase timed out after 5000 milliseconds", 5000, std::nullopt, 5000, Outcome::Timeout},
    {"time-out figure wins over the words", "Phase timed out after 12 milliseconds", 700, std::nullopt, 700,
     Outcome::Timeout},
    {"transport error", "Connection closed", std::nullopt, "Connection closed", std::nullopt, Outcome::Error},
    {"timed out in an error text", "gRPC stream error: timed out after 30 s", std::nullopt,
     "gRPC stream error: timed out after 30 s", std::nullopt, Outcome::Error},
    {"timeout in an error text", "Plug timeout 250", std::nullopt, "Plug timeout 250", std::nullopt, Outcome::Error},
    {"empty text", "", std::nullopt, "", std::nullopt, Outcome::Error},
};

TEST(ConvertErrorToResult, TimeOutOnlyFromTheJobTasksFigure) {
  Job job = Job::create("A", "measure", "Measure", StageScope::Main, "m", "run", {}, {}, {}, 9000, 3, std::nullopt,
                        {}, {});
  // A count other than zero shows that the result takes it from the job.
  job.retry_count = 2;
  for (const ConvertCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ::zr::log::CaptureSink sink;
    JobResult r = convert_error_to_result(c.error, job, job.id, c.timed_out_after_ms);
    EXPECT_EQ(r.error, c.want_error);
    EXPECT_EQ(r.timed_out_after, c.want_timed_out_after);
    EXPECT_EQ(r.outcome, c.want_outcome);
    EXPECT_EQ(r.phase_result, job::PhaseResult::Continue);
    EXPECT_FALSE(r.next_action);
    EXPECT_EQ(r.retry_count, 2u);
    EXPECT_TRUE(r.measurements.empty());
    EXPECT_FALSE(r.resource_metrics);
    // Exact equality holds because the missing start falls back to the same clock reading as the
    // end.
    EXPECT_EQ(r.started_at, r.completed_at);

    ASSERT_EQ(r.logs.size(), 1u);
    EXPECT_EQ(r.logs[0].level, "ERROR");
    EXPECT_EQ(r.logs[0].message, c.error);
    EXPECT_FALSE(r.logs[0].file);
    EXPECT_FALSE(r.logs[0].line);
    // The log entry is dated from that reading too, so the texts can be compared without a
    // tolerance.
    EXPECT_EQ(r.logs[0].timestamp, to_rfc3339(r.started_at, UtcSuffix::Offset));
    EXPECT_TRUE(r.logs[0].timestamp.ends_with("+00:00")) << r.logs[0].timestamp;

    // The sink is created anew for each case, so exactly one record is expected every time.
    std::vector<::zr::log::CapturedRecord> records = sink.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, ::zr::log::Level::Error);
    EXPECT_EQ(records[0].target, kTarget);
    EXPECT_EQ(records[0].message, "Job " + job.id.to_string() + " failed: " + c.error);
  }
}

}  // namespace
}  // namespace zr::execution::orchestrator::completion
