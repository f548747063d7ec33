// Declared limits that were never measured.
#include "measurements/unmeasured.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_helpers.h"
#include "measurements/evaluation.h"

namespace zr::measurements {
namespace {

using procedure::schema::MeasurementSpec;
using procedure::schema::ValidatorOutcome;

// Decodes a JSON list of declarations. A bad text fails the test and gives an empty list, so the
// caller continues without touching a missing value; the error is read only when the expectation
// fails.
std::vector<MeasurementSpec> declared(std::string_view text) {
  serde::Ctx c(doc::Format::Json);
  auto list = serde::read_list<MeasurementSpec>(c, test::json(text), MeasurementSpec::read_json);
  EXPECT_TRUE(list.has_value()) << text << ": " << list.error().to_string();
  return list ? std::move(*list) : std::vector<MeasurementSpec>{};
}

// Uses the parser for measurement lists, so entries carry names, values and outcomes just as the
// text gives them.
std::vector<Measurement> returned(std::string_view text) {
  auto list = parse_measurements(text);
  EXPECT_TRUE(list.has_value()) << text << ": " << list.error();
  return list ? std::move(*list) : std::vector<Measurement>{};
}

// Keeps list order, which lets a test check where entries were appended.
std::vector<std::string> names(const std::vector<Measurement>& list) {
  std::vector<std::string> out;
  for (const Measurement& m : list) out.push_back(m.name);
  return out;
}

TEST(AddUnmeasured, EveryLimitedDeclarationNoEntryNames) {
  // Each declaration stands for one rule. The first voltage is limited and unnamed in the list, so
  // it is added; the second shares its key and is not. Note has no validators and empty has an
  // empty list, so neither counts. Spectrum is limited only through an aggregation of a y axis,
  // sweep through its x axis and mean through its own aggregation. Chart has an aggregation and a
  // y axis, but no validator in either.
  const std::vector<MeasurementSpec> specs = declared(R"([
    {"name": "Voltage", "key": "voltage", "unit": "V", "description": "rail",
     "validators": [{"operator": ">=", "expected_value": 3.1}, {"operator": "<=", "expected_value": 3.5}]},
    {"name": "Current", "key": "current", "validators": [{"operator": "<", "expected_value": 2}]},
    {"name": "Note", "key": "note"},
    {"name": "Empty limits", "key": "empty", "validators": []},
    {"name": "Voltage again", "key": "voltage", "validators": [{"operator": "==", "expected_value": 1}]},
    {"name": "Spectrum", "key": "spectrum", "x_axis": {},
     "y_axis": [{"key": "amp", "aggregations": [{"type": "max", "validators": [{"operator": "<", "expected_value": 1}]}]}]},
    {"name": "Sweep", "key": "sweep", "x_axis": {"validators": [{"operator": "==", "expected_value": []}]}},
    {"name": "Mean", "key": "mean", "aggregations": [{"type": "mean", "validators": [{"operator": "<", "expected_value": 1}]}]},
    {"name": "Chart", "key": "chart", "x_axis": {"aggregations": [{"type": "max"}]}, "y_axis": [{"validators": []}]}
  ])");
  // "current" is set, under a key with a typo for "voltage".
  std::vector<Measurement> list =
      returned(R"([{"name": "voltag", "value": {"Numeric": 3.3}, "timestamp": "t0"},
                   {"name": "current", "value": {"Numeric": 9}, "timestamp": "t0"}])");
  // The reading 9 for current breaks its limit of 2, yet no entry is added: only the name matters
  // here, not the verdict.
  const std::vector<std::string> added = add_unmeasured(list, specs, "2026-05-01T12:30:05.250Z");
  // Limits on axes and aggregations count; a chart without any does not.
  EXPECT_EQ(added, (std::vector<std::string>{"voltage", "spectrum", "sweep", "mean"}));
  // Stops the test on a wrong size or order, since the checks below index into the list: 0 and 1
  // were returned by the phase, 2 is voltage.
  ASSERT_EQ(names(list), (std::vector<std::string>{"voltag", "current", "voltage", "spectrum", "sweep", "mean"}));
  // Spectrum, sweep and mean have no validators of their own, so theirs stay absent instead of
  // becoming an empty list.
  for (size_t i = 3; i < list.size(); ++i) {
    EXPECT_EQ(list[i].value, MeasurementValue::null());
    EXPECT_FALSE(list[i].validators) << list[i].name;
  }
  const Measurement& m = list[2];
  EXPECT_EQ(m.value, MeasurementValue::null());
  EXPECT_EQ(m.timestamp, "2026-05-01T12:30:05.250Z");
  EXPECT_EQ(m.unit, "V");
  EXPECT_EQ(m.description, "rail");
  EXPECT_FALSE(m.aggregations);
  ASSERT_TRUE(m.validators);
  // Must hold before elements 0 and 1 are read below.
  ASSERT_EQ(m.validators->size(), 2u);
  for (const ValidatorSpec& v : *m.validators) EXPECT_EQ(v.outcome, ValidatorOutcome::Unset);
  // Both operators come from the first voltage declaration; the "==" of the second one appears
  // nowhere.
  EXPECT_EQ((*m.validators)[0].operator_, ">=");
  EXPECT_EQ((*m.validators)[1].operator_, "<=");
  // Not a failed validator: the unset entry fails its attempt through the
  // completion handling, not through the evaluation.
  EXPECT_TRUE(check_all_measurements_pass({m}));

  // Nothing to add once everything limited is there; no list, no limits.
  EXPECT_TRUE(add_unmeasured(list, specs, "t1").empty());
  // Two returned entries and four added ones. The second run found the four keys already in the
  // list and left it alone.
  EXPECT_EQ(list.size(), 6u);
  std::vector<Measurement> none;
  EXPECT_TRUE(add_unmeasured(none, {}, "t1").empty());
  EXPECT_TRUE(none.empty());
}

// A validator UNSET on a measurement the phase set; not the entries of
// limits never measured, and each name once.
TEST(UnjudgedMeasurements, SetMeasurementsWithAnUnsetValidator) {
  // One UNSET beside a PASS is enough, as the first text entry shows, and the second entry of that
  // name adds nothing. Judged has only a PASS and free has no validators. Typo is UNSET too, but
  // its name is passed in as never measured.
  std::vector<Measurement> list = returned(R"([
    {"name": "judged", "value": {"Numeric": 1}, "timestamp": "t", "validators": [{"outcome": "PASS"}]},
    {"name": "text", "value": {"String": "3.3"}, "timestamp": "t", "validators": [{"outcome": "PASS"}, {"outcome": "UNSET"}]},
    {"name": "free", "value": {"Numeric": 1}, "timestamp": "t"},
    {"name": "text", "value": {"String": "x"}, "timestamp": "t", "validators": [{"outcome": "UNSET"}]},
    {"name": "typo", "value": "Null", "timestamp": "t", "validators": [{"outcome": "UNSET"}]}])");
  EXPECT_EQ(unjudged_measurements(list, {"typo"}), std::vector<std::string>{"text"});
  EXPECT_TRUE(unjudged_measurements({}, {}).empty());
}

}  // namespace
}  // namespace zr::measurements
