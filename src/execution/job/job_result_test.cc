/*
 * Checks the values a fresh JobResult starts with and those that cancelled() sets, the latter on a
 * retried job.
 */
#include "execution/job/job_result.h"

#include <gtest/gtest.h>

namespace zr::execution::job {
namespace {

TEST(JobResult, DefaultsAreTheWorkersPlaceholders) {
  JobResult r;
  EXPECT_EQ(r.outcome, Outcome::Pass);
  EXPECT_EQ(r.phase_result, PhaseResult::Continue);
  EXPECT_FALSE(r.next_action);
  EXPECT_FALSE(r.error || r.resource_metrics || r.unit_update || r.unit_info || r.timed_out_after || r.exit_code);
  EXPECT_EQ(r.retry_count, 0u);
}

TEST(JobResult, CancelledJob) {
  // The retry raises the count to 1, so a copied count can be told from the default 0.
  Job job = Job::create(std::string("A"), "k", "K", procedure::schema::StageScope::Main, "m", "c", {}, {}, {},
                        1000, 2, 10, {}, {})
                .retry_attempt();
  // The job gets a unit so that the last check shows cancelled() does not copy it.
  job.unit_info = types::UnitInfo{"SN", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "active"};
  // Readings taken around the call bracket both timestamps; equal readings are accepted.
  UtcTime before = now_utc();
  JobResult r = JobResult::cancelled(job);
  UtcTime after = now_utc();
  EXPECT_EQ(r.outcome, Outcome::Skip);
  EXPECT_EQ(r.phase_result, PhaseResult::Skip);
  EXPECT_EQ(r.retry_count, 1u);
  EXPECT_LE(before, r.started_at);
  EXPECT_LE(r.started_at, r.completed_at);
  EXPECT_LE(r.completed_at, after);
  EXPECT_TRUE(r.logs.empty());
  EXPECT_TRUE(r.measurements.empty());
  EXPECT_FALSE(r.error || r.resource_metrics || r.unit_update || r.unit_info || r.timed_out_after || r.exit_code ||
               r.next_action);
}

}  // namespace
}  // namespace zr::execution::job
