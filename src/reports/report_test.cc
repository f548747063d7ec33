/*
 * Checks the report format from both sides: written text is compared with a golden file and with
 * literals, and parsed text is compared with records or with exact error messages. sample_report
 * builds the full record behind the golden, borrowed-phase and NaN tests, while report_with and
 * kPhase assemble small one-line JSON texts for the reading tests. Most cases close the loop by
 * parsing what was written, or by writing again what was parsed. Changing a key, its order or the
 * indent means changing the golden file along with the literals here.
 */
#include "reports/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace zr::reports {
namespace {

using execution::job::Outcome;
using execution::log::LogEntry;
using execution::types::UnitInfo;
using measurements::Measurement;
using measurements::MeasurementValue;
using procedure::schema::AggregationSpec;
using procedure::schema::AggregationValue;
using procedure::schema::ValidatorExpectedValue;
using procedure::schema::ValidatorOutcome;
using procedure::schema::ValidatorSpec;

// ZR_SOURCE_DIR must expand to a string literal, since it is joined to the rest of the path at
// compile time.
const char* kGoldenPath = ZR_SOURCE_DIR "/src/reports/testdata/report_golden.json";

// Binary mode keeps line ends as they are on disk, which a byte comparison needs. A file that
// cannot be opened gives an empty string, not an error, so the caller has to check for that.
std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Fills the optional parts of a measurement, in contrast to label(). The numbers 12.5, 11.5 and
// 12.25 are exact in binary, so rounding plays no part in the comparison.
Measurement voltage() {
  Measurement m;
  m.name = "supply_voltage";
  m.value = MeasurementValue::numeric(12.5);
  m.unit = "V";
  m.timestamp = "2025-03-07T13:25:02.120Z";
  ValidatorSpec v;
  v.outcome = ValidatorOutcome::Pass;
  v.operator_ = ">=";
  v.expected_value = ValidatorExpectedValue{11.5};
  m.validators = std::vector<ValidatorSpec>{v};
  AggregationSpec a;
  a.type = "mean";
  a.outcome = ValidatorOutcome::Unset;
  a.value = AggregationValue{12.25};
  m.aggregations = std::vector<AggregationSpec>{a};
  m.description = "Rail after power-up";
  return m;
}

Measurement label() {
  Measurement m;
  m.name = "label";
  // Quotes, a line break, a tab and a backslash need escaping in JSON, and the umlaut and check
  // mark are multi-byte text; all must survive the round trip.
  m.value = MeasurementValue::string("Prüfling \"A\"\n\t\\ ✓");
  m.timestamp = "2025-03-07T13:25:02.500Z";
  // Assigned an empty list on purpose, while unit, aggregations and description keep their
  // defaults.
  m.validators = std::vector<ValidatorSpec>{};
  return m;
}

// A report that uses every key and both forms of every optional one.
Report sample_report() {
  Report r;
  r.run_id = "9f3c2a1b-0000-4000-8000-000000000000";
  r.execution_id = "exec-42";
  r.timestamp = 1741353901000;
  r.duration_ms = 4250;
  r.procedure = ProcedureInfo{"Power board", "1.2.0", ""};
  r.outcome = Outcome::Fail;
  UnitInfo unit;
  unit.serial_number = "SN1";
  unit.part_number = "P1";
  unit.revision_number = "B";
  unit.sub_units = std::map<std::string, std::string>{{"battery", "B-7"}, {"main_board", "MB 1"}};
  unit.status = "tested";
  r.unit = unit;

  Phase first;
  first.name = "Power up";
  first.job_id = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  first.slot_id = "bench-a";
  first.outcome = Outcome::Fail;
  // 100 ms after the report's timestamp, which is 13:25:01.000Z. The phase thus runs from
  // 13:25:01.100Z for 1500 ms to 13:25:02.600Z, the time of its last log entry.
  first.start_time = 1741353901100;
  first.duration_ms = 1500;
  first.measurements = {voltage(), label()};
  // The first entry has a source file and line, the second has neither, so both forms of these
  // optional members are written.
  first.logs = {LogEntry{"2025-03-07T13:25:01.200Z", "INFO", "powering up", "phases/power.py", 12},
                LogEntry{"2025-03-07T13:25:02.600Z", "ERROR", "rail low", std::nullopt, std::nullopt}};
  first.error = "Timeout after 1.5 seconds";
  first.attachments = {"4e0c7d21_scope.png", "0a1b2c3d_trace.csv"};
  first.retry_count = 0;

  // Leaves its lists empty and its error unset, so the sample also holds the [] and null forms
  // next to the filled ones of the first phase.
  Phase shared;
  shared.name = "Fixture check";
  shared.job_id = "6d1f8e9a-3b2c-4d5e-8f70-112233445566";
  shared.slot_id = "<shared>";
  shared.outcome = Outcome::Pass;
  shared.start_time = 1741353903000;
  shared.duration_ms = 0;
  shared.retry_count = 1;

  // Listed by start time, 1741353901100 before 1741353903000; the writer keeps the order it is
  // given and does not sort.
  r.phases = {first, shared};
  return r;
}

Result<Report> parse(std::string_view text) { return parse_report(text); }

TEST(Report, WritesTheGoldenFileByteForByteAndReadsItBack) {
  const Report report = sample_report();
  const std::string golden = read_file(kGoldenPath);
  // Stops here when the file is missing or empty, so that this is not mistaken for a difference in
  // format.
  ASSERT_FALSE(golden.empty()) << kGoldenPath;
  
  const std::string text = write_report(report);
  EXPECT_EQ(text, golden);
  // Since the text equals the golden file, that file must not end in a line break either; an
  // editor that adds one breaks the test.
  EXPECT_NE(text.back(), '\n');

  auto back = parse(golden);
  ASSERT_TRUE(back) << back.error();
  // The defaulted operator== compares every member, nested lists included, so a value lost on
  // reading shows up here.
  EXPECT_EQ(*back, report);

  // The layout is the common two-space pretty form: an independent JSON
  // library prints the same document to the same bytes.
  EXPECT_EQ(nlohmann::ordered_json::parse(golden).dump(2), golden);
}

TEST(Report, BorrowedPhasesAreWrittenExactlyAsOwnedOnes) {
  const Report report = sample_report();
  std::vector<PhaseRef> refs;
  // Iterates by reference because the refs keep views and spans into each phase; a copy made per
  // iteration would be gone before write_report runs.
  for (const Phase& p : report.phases) {
    // Members are given by position, so this list has to follow the declaration order of PhaseRef.
    refs.push_back({p.name, p.job_id, p.slot_id, p.outcome, p.start_time, p.duration_ms, p.measurements, p.logs,
                    p.error, p.attachments, p.retry_count});
    EXPECT_EQ(refs.back().to_phase(), p);
  }
  Report header = report;
  // With the owned phases removed, the entries in the output can only come from refs.
  header.phases.clear();
  EXPECT_EQ(write_report(header, refs), write_report(report));
}

TEST(Report, LeavesOutAbsentBlocksAndWritesNullsWhereTheFormSaysSo) {
  Report r;
  r.run_id = "r";
  r.execution_id = "e";
  r.procedure = ProcedureInfo{"p", "1", std::nullopt};
  r.outcome = Outcome::Pass;
  // Unset unit and dashboard have no key at all, whereas the unset description appears as null.
  EXPECT_EQ(write_report(r),
            "{\n"
            "  \"run_id\": \"r\",\n"
            "  \"execution_id\": \"e\",\n"
            "  \"timestamp\": 0,\n"
            "  \"duration_ms\": 0,\n"
            "  \"procedure\": {\n"
            "    \"name\": \"p\",\n"
            "    \"version\": \"1\",\n"
            "    \"description\": null\n"
            "  },\n"
            "  \"outcome\": \"pass\",\n"
            "  \"phases\": []\n"
            "}");

  // A block that is present but has no members set is written as {}, unlike an absent block, and
  // must read back as present.
  r.dashboard = DashboardInfo{};
  Phase p;
  p.outcome = Outcome::Retry;
  // A negative time takes the signed branch of read_i64, while the non-negative literals elsewhere
  // may arrive as unsigned nodes.
  p.start_time = -5;
  r.phases = {p};
  const std::string text = write_report(r);
  EXPECT_NE(text.find("\"dashboard\": {}"), std::string::npos) << text;
  EXPECT_NE(text.find("\"error\": null"), std::string::npos) << text;
  EXPECT_NE(text.find("\"start_time\": -5"), std::string::npos) << text;
  auto back = parse(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, r);

  // The error is itself JSON text. It must stay a string with its quotes escaped, not become a
  // nested object, and the unset run_id must leave no key.
  r.dashboard = DashboardInfo{std::nullopt, "{\"code\":500}"};
  EXPECT_NE(write_report(r).find("\"dashboard\": {\n    \"upload_error\": \"{\\\"code\\\":500}\"\n  }"),
            std::string::npos);
}

// Holds the required phase keys and leaves out the optional "error". It has no spaces or line
// breaks, which keeps the expected columns easy to count.
constexpr const char* kPhase =
    R"({"name":"P","job_id":"j","slot_id":"s","outcome":"pass","start_time":1,"duration_ms":2,)"
    R"("measurements":[],"logs":[],"attachments":[],"retry_count":0})";

// extra_members lands between "outcome" and "phases", so it must end with its own comma. The text
// before it is 121 characters long, so it starts at column 122.
std::string report_with(std::string_view extra_members, std::string_view phases = "[]") {
  return std::string(R"({"run_id":"r","execution_id":"e","timestamp":10,"duration_ms":20,)") +
         R"("procedure":{"name":"p","version":"1"},"outcome":"fail",)" + std::string(extra_members) +
         R"("phases":)" + std::string(phases) + "}";
}

TEST(Report, ReadsOptionalKeysMissingOrNullAndSkipsUnknownOnes) {
  auto plain = parse(report_with(""));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->unit);
  EXPECT_FALSE(plain->dashboard);
  EXPECT_FALSE(plain->procedure.description);
  EXPECT_TRUE(plain->phases.empty());

  // Each text differs from the plain one only in null or unknown keys, so each must give an equal
  // Report.
  const std::string same_texts[] = {
      report_with(R"("unit":null,"dashboard":null,)"),
      report_with(R"("extra":{"deep":[1,{"x":null}]},)"),
  };
  for (const auto& text : same_texts) {
    auto r = parse(text);
    ASSERT_TRUE(r) << text << ": " << r.error();
    EXPECT_EQ(*r, *plain) << text;
  }

  auto with_phase = parse(report_with(R"("dashboard":{},)", std::string("[") + kPhase + "]"));
  ASSERT_TRUE(with_phase) << with_phase.error();
  ASSERT_EQ(with_phase->phases.size(), 1u);
  EXPECT_FALSE(with_phase->phases[0].error);
  // Comparing an optional with a value is false when the optional is empty, so this also proves
  // that {} was read as a present block.
  EXPECT_EQ(with_phase->dashboard, DashboardInfo{});

  // An extra key inside a phase reads and is gone after a rewrite.
  std::string phase_extra = kPhase;
  // Position 1 is just after the opening brace, which makes the unknown key the first member of
  // the phase.
  phase_extra.insert(1, R"("note":"kept?",)");
  auto extra = parse(report_with(R"("zzz":1,)", "[" + phase_extra + "]"));
  ASSERT_TRUE(extra) << extra.error();
  const std::string rewritten = write_report(*extra);
  EXPECT_EQ(rewritten.find("note"), std::string::npos);
  EXPECT_EQ(rewritten.find("zzz"), std::string::npos);
  EXPECT_EQ(*parse(rewritten), *extra);

  std::string retry = kPhase;
  // The length 6 covers the word and its two quotes.
  retry.replace(retry.find("\"pass\""), 6, "\"retry\"");
  auto retried = parse(report_with("", "[" + retry + "]"));
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(retried->phases[0].outcome, Outcome::Retry);
}

TEST(Report, RefusesBadReportsWithTheReadersMessage) {
  // Replaces the first match of from in kPhase. It must occur there: otherwise find gives npos and
  // replace throws std::out_of_range.
  auto phase_with = [](std::string_view from, std::string_view to) {
    std::string p = kPhase;
    p.replace(p.find(from), from.size(), to);
    return report_with("", "[" + p + "]");
  };
  struct Case {
    std::string text;
    const char* message;
  };
  // Columns follow the kind of error. A missing field points at the opening brace of its object, a
  // bad value at its last character, and a duplicate at the end of the second key: "run_id"
  // inserted at column 122 is 8 characters long, hence 129. A repeated "procedure" holding 1 is
  // reported as a duplicate, not as a wrong type.
  const Case cases[] = {
      {R"({"run_id":"r","execution_id":"e","timestamp":1,"duration_ms":2,"procedure":{"name":"p","version":"1"},"outcome":"pass"})",
       "missing field `phases` at line 1 column 1"},
      {report_with(R"("run_id":"again",)"), "duplicate field `run_id` at line 1 column 129"},
      {R"({"run_id":"r","execution_id":"e","timestamp":1.5,"duration_ms":2,"procedure":{"name":"p","version":"1"},"outcome":"pass","phases":[]})",
       "timestamp: invalid type: floating point `1.5`, expected i64 at line 1 column 48"},
      {R"({"run_id":"r","execution_id":"e","timestamp":9223372036854775808,"duration_ms":2,"procedure":{"name":"p","version":"1"},"outcome":"pass","phases":[]})",
       "timestamp: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 64"},
      {report_with(R"("procedure":1,)"), "duplicate field `procedure` at line 1 column 132"},
      {R"({"run_id":"r","execution_id":"e","timestamp":1,"duration_ms":2,"procedure":{"name":"p"},"outcome":"pass","phases":[]})",
       "procedure: missing field `version` at line 1 column 76"},
      {phase_with("\"retry_count\":0", "\"retry_count\":4294967296"),
       "phases[0].retry_count: invalid value: integer `4294967296`, expected u32 at line 1 column 287"},
      {phase_with("\"retry_count\":0", "\"retry_count\":-1"),
       "phases[0].retry_count: invalid value: integer `-1`, expected u32 at line 1 column 279"},
      {phase_with("\"start_time\":1", "\"start_time\":2.0"),
       "phases[0].start_time: invalid type: floating point `2.0`, expected i64 at line 1 column 203"},
      {phase_with("\"outcome\":\"pass\"", "\"outcome\":\"PASS\""),
       "phases[0].outcome: unknown variant `PASS`, expected one of `pass`, `fail`, `error`, `timeout`, `stop`, "
       "`skip`, `retry` at line 1 column 186"},
      {phase_with(",\"logs\":[]", ""), "phases[0]: missing field `logs` at line 1 column 132"},
      {phase_with("\"attachments\":[]", "\"attachments\":[7]"),
       "phases[0].attachments[0]: invalid type: integer `7`, expected a string at line 1 column 262"},
      {report_with(R"("unit":{"serial_number":"SN"},)"), "unit: missing field `status` at line 1 column 129"},
      {R"({"run_id":"r")", "unexpected end of input; expected '}' at line 1 column 13"},
  };
  // Messages are compared whole, so the path, the wording and the position are all fixed by this
  // table.
  for (const Case& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

TEST(Report, ANotANumberMeasurementIsWrittenAsNullAndReadsBackAsNaN) {
  Report r = sample_report();
  r.phases[0].measurements[0].value = MeasurementValue::numeric(std::nan(""));
  const std::string text = write_report(r);
  // The spaces are part of the check: a measurement's members sit at indent 10, so "Numeric" is at
  // 12 and its closing brace back at 10.
  EXPECT_NE(text.find("\"value\": {\n            \"Numeric\": null\n          }"), std::string::npos) << text;

  auto back = parse(text);
  ASSERT_TRUE(back) << back.error();
  const MeasurementValue& v = back->phases[0].measurements[0].value;
  // Must hold before the std::get below, which throws if the variant has another alternative.
  ASSERT_EQ(v.kind(), MeasurementValue::Kind::Numeric);
  EXPECT_TRUE(std::isnan(std::get<double>(v.value)));
  // NaN is not equal to itself, so operator== would reject even a correct round trip; the written
  // texts are compared instead.
  EXPECT_EQ(write_report(*back), text);
}

}  // namespace
}  // namespace zr::reports
