/*
 * Checks how the last message of a Python phase is turned into the back end's records, using
 * messages built by hand, so no worker process runs. The small builders `verdict`,
 * `add_measurement` and `unit` make the inputs, and `job_with_specs` gives the declarations that
 * measurements are judged against. Verdicts and unit merges run as tables of cases, while the
 * conversion is checked field by field on one full message and one empty one. Warnings count as
 * part of the result: a capture sink is opened before the call and its records are compared
 * afterwards.
 */
#include "execution/worker/result_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log_capture.h"
#include "decode_helpers.h"
#include "doc/json.h"
#include "procedure/schema/measurement.h"

namespace zr::execution::worker {
namespace {

using job::PhaseResult;
using measurements::MeasurementValue;
using procedure::schema::MeasurementSpec;
using procedure::schema::ValidatorOutcome;
using types::UnitInfo;

::worker::JobResult verdict(std::optional<std::string> json, bool with_error = false) {
  ::worker::JobResult m;
  // Without a json the field stays unset instead of being set to an empty text, so the absent case
  // tests presence itself.
  if (json) m.set_phase_result_json(*json);
  if (with_error) m.set_error("Traceback ...");
  return m;
}

TEST(PhaseResultOf, ReadsTheVerdictAndFallsBackToContinue) {
  struct Case {
    std::optional<std::string> json;
    PhaseResult result;
    bool terminal;
  };
  // Texts match in any letter case but must be quoted JSON: `"Fail" ` with a trailing space is
  // read as Fail, while `"STOP" x` has text after the value and bare STOP is not JSON, so both
  // give Continue. Of the booleans, only false ends the phase.
  const std::vector<Case> cases = {
      {std::nullopt, PhaseResult::Continue, false},
      {"null", PhaseResult::Continue, false},
      {"true", PhaseResult::Continue, false},
      {"false", PhaseResult::Fail, true},
      {R"("retry")", PhaseResult::Retry, false},
      {R"("ReTrY")", PhaseResult::Retry, false},
      {R"("SKIP")", PhaseResult::Skip, true},
      {R"("stop")", PhaseResult::Stop, true},
      {R"("Fail" )", PhaseResult::Fail, true},
      // Anything else is Continue.
      {"3", PhaseResult::Continue, false},
      {R"("foo")", PhaseResult::Continue, false},
      {R"(["STOP"])", PhaseResult::Continue, false},
      {R"({"r": "STOP"})", PhaseResult::Continue, false},
      {R"("STOP" x)", PhaseResult::Continue, false},
      {"STOP", PhaseResult::Continue, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(phase_result_of(verdict(c.json)), c.result) << c.json.value_or("(absent)");
    EXPECT_EQ(is_terminal(verdict(c.json)), c.terminal) << c.json.value_or("(absent)");
  }
  // An error makes any verdict terminal, Continue included.
  EXPECT_TRUE(is_terminal(verdict("true", /*with_error=*/true)));
  // The error changes only is_terminal(); the verdict itself still reads Continue.
  EXPECT_EQ(phase_result_of(verdict("true", true)), PhaseResult::Continue);
}

// The limits are picked so that one measurement passes and one fails: 3.3 < 5 holds for "v", 0.5 >
// 1 does not for "i". Only "v" declares a unit, which shows the unit being filled in. The job's
// own unit differs from the one in the message in serial number and status, so the two cannot be
// confused.
job::Job job_with_specs() {
  job::Job j;
  j.id = new_uuid_v4();
  j.retry_count = 2;
  UnitInfo unit;
  unit.serial_number = "SN0";
  unit.status = "active";
  j.unit_info = unit;
  serde::Ctx c(doc::Format::Json);
  j.measurements = serde::read_list<MeasurementSpec>(c, test::json(R"([
      {"key": "v", "name": "Voltage", "unit": "V", "validators": [{"operator": "<", "expected_value": 5}]},
      {"key": "i", "name": "Current", "validators": [{"operator": ">", "expected_value": 1}]}])"),
                                                   MeasurementSpec::read_json)
                       .value();
  return j;
}

// The new entry belongs to `m`, and `x` only points into it. Aggregations stay unset when none are
// given, which differs from sending a broken list.
void add_measurement(::worker::JobResult& m, std::string name, std::string value_json,
                     std::optional<std::string> aggregations = std::nullopt) {
  ::worker::Measurement* x = m.add_measurements();
  x->set_name(std::move(name));
  x->set_value_json(std::move(value_json));
  x->set_timestamp("2024-05-01T12:00:00.000000Z");
  if (aggregations) x->set_aggregations_json(*aggregations);
}

TEST(ConvertJobResult, MeasurementsLogsAndCopiedFields) {
  const job::Job job = job_with_specs();
  ::worker::JobResult m;
  m.set_success(false);  // read by nobody
  m.set_phase_result_json(R"("RETRY")");
  add_measurement(m, "v", R"({"Numeric": 3.3})");
  add_measurement(m, "bare", "4.5");  // not the tagged form: dropped
  // The space after the value is allowed. The second aggregation has no "type", and that one entry
  // costs the measurement its whole list, the readable "mean" included.
  add_measurement(m, "i", R"({"Numeric": 0.5} )", R"([{"type": "mean", "value": 0.5}, {"value": 1}])");
  // No spec declares "label", so this covers a measurement without a declaration. The spaces in "
  // A " are there to be trimmed.
  add_measurement(m, "label", R"("Null")", R"([{"type": "max", "unit": " A "}])");
  // Index 3 counts the entries as sent, with "bare" among them; in the result the same measurement
  // sits at index 2.
  m.mutable_measurements(3)->set_unit("A");
  ::worker::LogEntry* l = m.add_logs();
  l->set_timestamp("t1");
  l->set_level("WARNING");
  l->set_message("low");
  l->set_file("phases.py");
  l->set_line(12);
  // This entry sets neither file nor line, which must come out as absent, not as an empty text and
  // 0.
  l = m.add_logs();
  l->set_timestamp("t2");
  l->set_level("INFO");
  l->set_message("done");
  m.set_error("boom");
  m.set_exit_code(-3);
  m.set_unit_json(R"({"serial_number": "SN9", "status": "tested"})");

  ::zr::log::CaptureSink logs;
  const UtcTime t0 = now_utc();
  const UtcTime t1 = t0 + std::chrono::milliseconds(250);
  // The function takes the message by value, so passing `m` hands it a copy.
  job::JobResult r = convert_job_result(m, t0, t1, job);

  EXPECT_EQ(r.started_at, t0);
  EXPECT_EQ(r.completed_at, t1);
  EXPECT_EQ(r.phase_result, PhaseResult::Retry);
  // Four were sent and "bare" was dropped. This is an ASSERT because the lines below index into
  // the list.
  ASSERT_EQ(r.measurements.size(), 3u);
  // "v" matches the spec by its key, and the result keeps that name instead of taking the declared
  // "Voltage".
  EXPECT_EQ(r.measurements[0].name, "v");
  EXPECT_EQ(r.measurements[0].value, MeasurementValue::numeric(3.3));
  EXPECT_EQ(r.measurements[0].unit, "V");  // completed from the declaration
  EXPECT_EQ(r.measurements[0].timestamp, "2024-05-01T12:00:00.000000Z");
  ASSERT_TRUE(r.measurements[0].validators);
  EXPECT_EQ(r.measurements[0].validators->at(0).outcome, ValidatorOutcome::Pass);
  // Broken aggregations: the measurement stays, without them.
  EXPECT_EQ(r.measurements[1].name, "i");
  EXPECT_EQ(r.measurements[1].aggregations, std::nullopt);
  // Losing the aggregations does not stop the judging: 0.5 > 1 is false, so the validator fails.
  EXPECT_EQ(r.measurements[1].validators->at(0).outcome, ValidatorOutcome::Fail);
  EXPECT_EQ(r.measurements[2].name, "label");
  EXPECT_EQ(r.measurements[2].unit, "A");
  ASSERT_TRUE(r.measurements[2].aggregations);
  EXPECT_EQ(r.measurements[2].aggregations->at(0).type, "max");
  EXPECT_EQ(r.measurements[2].aggregations->at(0).unit, "A");
  // The whole list is compared, which also proves that the broken aggregations of "i" were dropped
  // without a warning.
  EXPECT_EQ(logs.messages(::zr::log::Level::Warn),
            std::vector<std::string>{"Dropped measurement 'bare': unreadable value_json: invalid type: floating point "
                                     "`4.5`, expected enum MeasurementValue at line 1 column 3"});

  ASSERT_EQ(r.logs.size(), 2u);
  EXPECT_EQ(r.logs[0], (log::LogEntry{"t1", "WARNING", "low", "phases.py", 12}));
  EXPECT_EQ(r.logs[1], (log::LogEntry{"t2", "INFO", "done", std::nullopt, std::nullopt}));
  EXPECT_EQ(r.error, "boom");
  EXPECT_EQ(r.exit_code, -3);
  ASSERT_TRUE(r.unit_update);
  EXPECT_EQ(r.unit_update->serial_number, "SN9");
  EXPECT_EQ(r.unit_update->status, "tested");
  // The job's unit (SN0, active) is carried over untouched beside the returned one (SN9, tested);
  // the conversion does not merge them.
  EXPECT_EQ(r.unit_info, job.unit_info);
  EXPECT_EQ(r.retry_count, 2u);
  // Still Pass despite the error, the Retry verdict and a failed validator, so the outcome cannot
  // be relied on at this stage.
  EXPECT_EQ(r.outcome, job::Outcome::Pass);
  EXPECT_EQ(r.resource_metrics, std::nullopt);
  EXPECT_EQ(r.timed_out_after, std::nullopt);
  EXPECT_EQ(r.next_action, std::nullopt);
}

TEST(ConvertJobResult, AbsentPiecesAndAnUnreadableUnit) {
  job::Job job;
  ::worker::JobResult m;
  {
    ::zr::log::CaptureSink logs;
    // With nothing set, each optional piece stays absent and no warning is logged: a missing
    // unit_json is not a parse failure.
    job::JobResult r = convert_job_result(m, UtcTime{}, UtcTime{}, job);
    EXPECT_EQ(r.phase_result, PhaseResult::Continue);
    EXPECT_TRUE(r.measurements.empty());
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.exit_code, std::nullopt);
    EXPECT_EQ(r.unit_update, std::nullopt);
    EXPECT_EQ(r.unit_info, std::nullopt);
    EXPECT_TRUE(logs.records().empty());
  }
  struct Case {
    std::string unit_json;
    std::string warning;
  };
  // For the lone brace only the start and end of the warning are checked, which leaves the
  // parser's own wording open.
  const std::vector<Case> cases = {
      {R"({"serial_number": "SN1"})",
       R"(Failed to parse unit_json: missing field `status` at line 1 column 1 (json: {"serial_number": "SN1"}))"},
      {"{", "Failed to parse unit_json: "},
  };
  for (const Case& c : cases) {
    // Setting the field replaces the text of the previous case. The sink below is new for each
    // case, so its count of one warning covers this conversion only.
    m.set_unit_json(c.unit_json);
    ::zr::log::CaptureSink logs;
    job::JobResult r = convert_job_result(m, UtcTime{}, UtcTime{}, job);
    EXPECT_EQ(r.unit_update, std::nullopt);
    std::vector<std::string> warned = logs.messages(::zr::log::Level::Warn);
    ASSERT_EQ(warned.size(), 1u) << c.unit_json;
    EXPECT_TRUE(warned[0].starts_with(c.warning)) << warned[0];
    EXPECT_TRUE(warned[0].ends_with(" (json: " + c.unit_json + ")")) << warned[0];
    EXPECT_EQ(logs.records()[0].target, "zintrover_studio_lib::execution::worker::worker");
  }
}

UnitInfo unit(std::optional<std::string> serial, std::optional<std::string> part,
              std::optional<std::map<std::string, std::string>> subs, std::string status) {
  UnitInfo u;
  u.serial_number = std::move(serial);
  u.part_number = std::move(part);
  u.sub_units = std::move(subs);
  u.status = std::move(status);
  return u;
}

TEST(MergeUnitInfo, FieldByFieldKeepingTheBaseStatus) {
  struct Case {
    std::optional<UnitInfo> base;
    UnitInfo update;
    UnitInfo merged;
  };
  // In the second case the base has SN1 and a psu, the update has P1 and a fan: SN1 stays because
  // the update has no serial number, P1 and the fan are added, and "active" wins over "tested".
  const std::vector<Case> cases = {
      // No base: the update as it is, its status included.
      {std::nullopt, unit(std::nullopt, "P1", std::nullopt, "tested"),
       unit(std::nullopt, "P1", std::nullopt, "tested")},
      {unit("SN1", std::nullopt, std::map<std::string, std::string>{{"psu", "S-1"}}, "active"),
       unit(std::nullopt, "P1", std::map<std::string, std::string>{{"fan", "F-2"}}, "tested"),
       unit("SN1", "P1", std::map<std::string, std::string>{{"fan", "F-2"}, {"psu", "S-1"}}, "active")},
      // An update's sub-unit replaces the base's under the same key; a base
      // without sub-units gets the update's.
      {unit("SN1", "P0", std::map<std::string, std::string>{{"psu", "S-1"}}, "active"),
       unit("SN2", std::nullopt, std::map<std::string, std::string>{{"psu", "S-9"}}, "tested"),
       unit("SN2", "P0", std::map<std::string, std::string>{{"psu", "S-9"}}, "active")},
      {unit("SN1", std::nullopt, std::nullopt, "active"),
       unit(std::nullopt, std::nullopt, std::map<std::string, std::string>{{"fan", "F"}}, "tested"),
       unit("SN1", std::nullopt, std::map<std::string, std::string>{{"fan", "F"}}, "active")},
      {unit("SN1", std::nullopt, std::map<std::string, std::string>{{"psu", "S-1"}}, "active"),
       unit(std::nullopt, std::nullopt, std::nullopt, "tested"),
       unit("SN1", std::nullopt, std::map<std::string, std::string>{{"psu", "S-1"}}, "active")},
  };
  // Comparing whole units also catches a change to a field that the case does not mention.
  for (const Case& c : cases) EXPECT_EQ(merge_unit_info(c.base, c.update), c.merged);
}

}  // namespace
}  // namespace zr::execution::worker
