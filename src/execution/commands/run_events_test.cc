// The run-control records byte for byte, the zero summary and the job
// result records of a completion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time.h"
#include "doc/json.h"
#include "execution/commands/run_events.h"
#include "execution/commands/run_task.h"

namespace zr::execution::commands {
namespace {

// Kept as text because the event records carry the id as a plain string; the log test below has to
// turn it into a Uuid first.
constexpr const char* kId = "0b7c1a8e-4d1f-4c3a-9b7e-2f6d5a4c3b21";

// A unit configuration with one field set, and only the pattern inside that field. Its expected
// JSON is {"serial_number":{"pattern":"^SN"}}: what is unset in here is left out, whereas an
// absent optional of the event record itself is written as null.
procedure::schema::UnitConfig serial_only() {
  procedure::schema::UnitConfig config;
  // The optional needs a value before the next line writes through it; -> on an empty optional is
  // undefined.
  config.serial_number = procedure::schema::UnitFieldConfig{};
  config.serial_number->pattern = "^SN";
  return config;
}

// Compares the whole JSON text, so a moved key, a dropped null or an extra space fails a case.
// Records with optional fields appear both with and without values, because the two forms take
// different paths in the writers.
TEST(RunEvents, RecordsWriteEveryFieldInOrderWithNulls) {
  struct Case {
    std::string what;
    doc::Node json;
    std::string expected;
  };
  // A std::string rather than the bare constant, so that the raw literals below can be joined to
  // it with +.
  const std::string id = kId;
  // The sub-units are given as "psu" first and the empty key second, but std::map sorts them, so
  // the expected text has "" before "psu". The empty key also shows that such an entry is written
  // and not skipped. The revision is set and the batch is not, which tells the two neighbouring
  // optionals apart.
  UnitInputAutoEvent with_subs{id, "bay_a", serial_only(), "SN1", "", "B", std::nullopt, std::map<std::string, std::string>{{"psu", "P1"}, {"", "x"}}};
  const std::vector<Case> cases = {
      {"request without unit section", UnitInputRequestEvent{id, "bay_a", std::nullopt}.to_json(),
       R"({"execution_id":")" + id + R"(","slot_id":"bay_a","unit_config":null})"},
      {"request with unit section", UnitInputRequestEvent{id, "bay_a", serial_only()}.to_json(),
       R"({"execution_id":")" + id + R"(","slot_id":"bay_a","unit_config":{"serial_number":{"pattern":"^SN"}}})"},
      {"initializing", InitializationStatusEvent{id, InitializationStatus::Initializing, std::nullopt}.to_json(),
       R"({"execution_id":")" + id + R"(","status":"initializing","error":null})"},
      {"ready keeps error null", InitializationStatusEvent{id, InitializationStatus::Ready, std::nullopt}.to_json(),
       R"({"execution_id":")" + id + R"(","status":"ready","error":null})"},
      {"failed", InitializationStatusEvent{id, InitializationStatus::Failed, "Failed to initialize workers: x"}.to_json(),
       R"({"execution_id":")" + id + R"(","status":"failed","error":"Failed to initialize workers: x"})"},
      {"progress", ExecutionProgressEvent{id, "running", doc::Node::map()}.to_json(),
       R"({"execution_id":")" + id + R"(","status":"running","stats":{}})"},
      {"cancelled completion", ExecutionCompleteEventPayload{id, "cancelled", zero_summary(), "Execution cancelled during unit identification"}.to_json(),
       R"({"execution_id":")" + id +
           R"(","status":"cancelled","stats":{"completed_jobs":0,"failed_jobs":0,"results":[],"skipped_jobs":0,"workers_active":0,"workers_total":0},"error":"Execution cancelled during unit identification"})"},
      {"complete completion", ExecutionCompleteEventPayload{id, "complete", doc::Node::map(), std::nullopt}.to_json(),
       R"({"execution_id":")" + id + R"(","status":"complete","stats":{},"error":null})"},
      {"cleanup", OrchestratorCleanupCompleteEvent{id}.to_json(), R"({"execution_id":")" + id + R"("})"},
      {"teardown", OrchestratorTeardownCompleteEvent{id}.to_json(), R"({"execution_id":")" + id + R"("})"},
      {"auto without unit section or sub-units",
       UnitInputAutoEvent{id, "bay_a", std::nullopt, "", "", std::nullopt, std::nullopt, std::nullopt}.to_json(),
       R"({"execution_id":")" + id +
           R"(","slot_id":"bay_a","unit_config":null,"serial_number":"","part_number":"","revision_number":null,"batch_number":null,"sub_units":null})"},
      {"auto with sub-units", with_subs.to_json(),
       R"({"execution_id":")" + id +
           R"(","slot_id":"bay_a","unit_config":{"serial_number":{"pattern":"^SN"}},"serial_number":"SN1","part_number":"","revision_number":"B","batch_number":null,"sub_units":{"":"x","psu":"P1"}})"},
  };
  // EXPECT_EQ goes on after a mismatch, so one run shows each broken record, labelled by `what`.
  for (const Case& c : cases) EXPECT_EQ(doc::write_json(c.json), c.expected) << c.what;
}

// The names are spelled out again as literals, so changing a constant in the header fails here
// instead of silently changing the event's name on the wire.
TEST(RunEvents, NamesAndTheAutoEventsDocumentation) {
  EXPECT_EQ(UnitInputRequestEvent::kName, "unit-input-request-event");
  EXPECT_EQ(InitializationStatusEvent::kName, "initialization-status-event");
  EXPECT_EQ(ExecutionProgressEvent::kName, "execution-progress-event");
  EXPECT_EQ(ExecutionCompleteEventPayload::kName, "execution-complete-event-payload");
  EXPECT_EQ(OrchestratorCleanupCompleteEvent::kName, "orchestrator-cleanup-complete-event");
  EXPECT_EQ(OrchestratorTeardownCompleteEvent::kName, "orchestrator-teardown-complete-event");
  EXPECT_EQ(UnitInputAutoEvent::kName, "unit-input-auto-event");
  // One line break between the two sentences and none at the end; both count in the comparison.
  EXPECT_EQ(UnitInputAutoEvent::kDocumentation,
            "Emitted when unit identification is automatically resolved via auto_identify.\n"
            "The frontend uses this to mark unit input as complete without showing the form.");
}

// A result with fixed instants, so the duration is the same on each run: 1'700'000'001'250 -
// 1'700'000'000'000 = 1250 ms.
job::JobResult result_of(job::PhaseResult phase_result) {
  job::JobResult r;
  r.phase_result = phase_result;
  r.started_at = from_unix_millis(1'700'000'000'000);
  r.completed_at = from_unix_millis(1'700'000'001'250);
  return r;
}

// Success needs a phase result of Continue or Retry and neither an error text nor a time-out.
// Retry counts as success here, while Fail and Stop do not, although these three write a null
// error alike.
TEST(RunEvents, JobResultRecordsSayWhetherTheAttemptSucceeded) {
  const Uuid id = Uuid::parse("0b7c1a8e-4d1f-4c3a-9b7e-2f6d5a4c3b21").value();
  struct Case {
    std::string what;
    job::JobResult result;
    std::string expected_tail;  // after "duration_ms":1250,
  };
  std::vector<Case> cases;
  cases.push_back({"continue", result_of(job::PhaseResult::Continue), R"("error":null)"});
  // The phase result stays Continue, so the error text alone turns success to false.
  job::JobResult errored = result_of(job::PhaseResult::Continue);
  errored.error = "boom";
  cases.push_back({"error text beats continue", errored, R"("error":"boom")"});
  job::JobResult timed_out = result_of(job::PhaseResult::Continue);
  // Milliseconds are cut to whole seconds, not rounded: 30'999 gives "30 seconds", where rounding
  // would give 31.
  timed_out.timed_out_after = 30'999;
  cases.push_back({"time-out in whole seconds", timed_out, R"("error":"Timed out after 30 seconds")"});
  cases.push_back({"fail", result_of(job::PhaseResult::Fail), R"("error":null)"});
  cases.push_back({"stop", result_of(job::PhaseResult::Stop), R"("error":null)"});
  cases.push_back({"retry", result_of(job::PhaseResult::Retry), R"("error":null)"});
  // Matched to `cases` by position, so a new case needs its entry here at the same index; a
  // shorter list would be read past its end.
  const std::vector<bool> success = {true, false, false, false, false, true};
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string json = doc::write_json(job_result_record(id, cases[i].result));
    // The keys are in ascending byte order, which puts "error" between "duration_ms" and "job_id";
    // that is why the varying part sits in the middle of the text.
    EXPECT_EQ(json, R"({"duration_ms":1250,)" + cases[i].expected_tail + R"(,"job_id":"0b7c1a8e-4d1f-4c3a-9b7e-2f6d5a4c3b21","logs":[],"measurements":[],"success":)" +
                        (success[i] ? "true" : "false") + "}")
        << cases[i].what;
  }
}

// Absent optionals in a log entry leave out their keys, unlike those in the event records, which
// become null.
TEST(RunEvents, LogsWithoutFileAndLineHaveThreeKeysAndNegativeDurationsStay) {
  job::JobResult r = result_of(job::PhaseResult::Continue);
  // With start and end exchanged the duration is 1250 ms below zero, and the record must show
  // -1250 rather than 0 or a huge unsigned number.
  std::swap(r.started_at, r.completed_at);
  r.logs.push_back(log::LogEntry{"2024-01-01T00:00:00Z", "INFO", "hello", std::nullopt, std::nullopt});
  const std::string json = doc::write_json(job_result_record(Uuid::parse(kId).value(), r));
  // Searches for the two parts under test only, so a change elsewhere in the record does not fail
  // this test; the full text is printed if a part is not found.
  EXPECT_NE(json.find(R"("duration_ms":-1250,)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("logs":[{"level":"INFO","message":"hello","timestamp":"2024-01-01T00:00:00Z"}])"),
            std::string::npos)
      << json;
}

}  // namespace
}  // namespace zr::execution::commands
