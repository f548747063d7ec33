/*
 * Checks the exact JSON that the two emitters send, using an app handle that records events
 * instead of showing them. The jobs are built by one helper, so the expected texts differ only in
 * slot, key, time-out and attempt. The last test covers the cases where nothing is sent or the
 * send is refused.
 */
#include "execution/orchestrator/job_events.h"

#include <gtest/gtest.h>

#include <vector>

#include "shell/recording_app_handle.h"

namespace zr::execution::orchestrator {
namespace {

using job::Job;
using job::JobStatus;
using job::Outcome;
using procedure::schema::StageScope;

// The phase name is derived from the key, so key "boot" gives "Phase boot" in the expected JSON.
// Only slot, key and time-out vary.
Job make_job(std::optional<std::string> slot, std::string key, std::optional<uint64_t> timeout) {
  return Job::create(std::move(slot), key, "Phase " + key, StageScope::SetupEach, "m", "run", {}, {}, {}, timeout,
                     std::nullopt, std::nullopt, {}, {});
}

TEST(EmitJobProgress, BuildsTheRecordFromTheJob) {
  shell::RecordingAppHandle app(".", ".");
  // A retry of a fresh job counts 1, which shows that the count comes from the job and not from a
  // default.
  Job job = make_job("A", "boot", 5000).retry_attempt();
  // The id is deliberately not the job's own: the event must carry the one passed in.
  emit_job_progress(app, "given-id", job, JobStatus::Running, std::nullopt, std::nullopt, 3);
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "job-progress-event");
  // The whole text is compared, so a change in the order of the fields fails the test too.
  EXPECT_EQ(events[0].json,
            R"({"job_id":"given-id","slot_id":"A","phase_key":"boot","phase_name":"Phase boot",)"
            R"("stage_scope":"SetupEach","status":"running","worker_id":3,"started_at":null,)"
            R"("timeout_ms":5000,"outcome":null,"retry_count":1,"error":null})");
}

TEST(EmitCancelledJobs, OneSkippedEventPerJob) {
  shell::RecordingAppHandle app(".", ".");
  // One job has a slot and no time-out, the other a time-out and no slot, so each optional field
  // is seen both as null and as a value.
  std::vector<Job> jobs = {make_job("A", "a", std::nullopt), make_job(std::nullopt, "b", 100)};
  emit_cancelled_jobs(jobs, "Cancelled due to setup slot failure", &app, JobStatus::Skipped, Outcome::Skip);
  auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  // Here the id must be the job's own, since the caller passes none.
  EXPECT_EQ(events[0].json, R"({"job_id":")" + jobs[0].id.to_string() +
                                R"(","slot_id":"A","phase_key":"a","phase_name":"Phase a","stage_scope":"SetupEach",)"
                                R"("status":"skipped","worker_id":null,"started_at":null,"timeout_ms":null,)"
                                R"("outcome":"skip","retry_count":0,"error":"Cancelled due to setup slot failure"})");
  EXPECT_EQ(events[1].json, R"({"job_id":")" + jobs[1].id.to_string() +
                                R"(","slot_id":null,"phase_key":"b","phase_name":"Phase b","stage_scope":"SetupEach",)"
                                R"("status":"skipped","worker_id":null,"started_at":null,"timeout_ms":100,)"
                                R"("outcome":"skip","retry_count":0,"error":"Cancelled due to setup slot failure"})");
}

TEST(EmitCancelledJobs, NothingWithoutHandleOrJobsAndEmptyReasonStaysText) {
  std::vector<Job> jobs = {make_job("A", "a", std::nullopt)};
  emit_cancelled_jobs(jobs, "reason", nullptr, JobStatus::Skipped, Outcome::Skip);  // must not fail

  shell::RecordingAppHandle app(".", ".");
  emit_cancelled_jobs({}, "reason", &app, JobStatus::Skipped, Outcome::Skip);
  EXPECT_TRUE(app.events().empty());

  emit_cancelled_jobs(jobs, "", &app, JobStatus::Skipped, Outcome::Skip);
  // Exactly one event also proves that the two calls before it added nothing.
  ASSERT_EQ(app.events().size(), 1u);
  // The closing brace in the pattern pins the error as the last field and as an empty text, not
  // null.
  EXPECT_NE(app.events()[0].json.find(R"("error":""})"), std::string::npos);

  // A shell that refuses the events changes nothing for the caller.
  app.fail_emits("window closed");
  emit_cancelled_jobs(jobs, "x", &app, JobStatus::Skipped, Outcome::Skip);
  app.fail_emits(std::nullopt);
  emit_cancelled_jobs(jobs, "y", &app, JobStatus::Skipped, Outcome::Skip);
  // One event from before, none for the refused "x", one for "y": the refusal neither throws nor
  // blocks later events.
  EXPECT_EQ(app.events().size(), 2u);
}

}  // namespace
}  // namespace zr::execution::orchestrator
