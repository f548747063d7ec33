/*
 * Runs each record reader over a table of JSON texts and compares the outcome with one expected
 * string. The round() helper makes that possible by turning a decoded record back into compact
 * JSON and a failure into its full error text, path and position included. Successes and failures
 * can therefore share a table. The last test leaves the tables aside and checks the reader of free
 * JSON values for key order and repeated keys.
 */
#include "measurements/record_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "doc/json.h"
#include "decode_helpers.h"

namespace zr::measurements {
namespace {

using procedure::schema::AggregationSpec;
using procedure::schema::AxisSpec;
using procedure::schema::MultiDimensionalSpec;
using procedure::schema::ValidatorSpec;

// The signature the four record readers share. T is named explicitly at each call of round(),
// which also selects the type written back.
template <class T>
using Reader = serde::DResult<T> (*)(serde::Ctx&, const doc::Node&);

// Reads `text` with `read` and gives the record written compactly, or the
// error text.
template <class T>
std::string round(Reader<T> read, std::string_view text) {
  // The context format is fixed to JSON, which the readers require. Absent fields are left out of
  // the written text, so "{}" stands for a record with nothing set.
  auto record = test::read_with(doc::Format::Json, text, read);
  return record ? test::json_text(*record) : record.error().to_string();
}

TEST(RecordReaders, Validator) {
  // The array form follows the order outcome, operator, expected_value, expression, so a fifth
  // null is one too many and fails at column 29, its last character. A lone number comes back as a
  // double (2 becomes 2.0), while the mixed list keeps its 1 as written. Scalar errors point at
  // the end of the token, as column 18 for "Pass" does; a list matching no variant points at its
  // opening bracket, column 20.
  struct Case {
    std::string text;
    std::string out;
  } cases[] = {
      {R"({"operator": " <= ", "expected_value": [1, "a"], "expression": " x ", "other": {}})",
       R"({"operator":" <= ","expected_value":[1,"a"],"expression":" x "})"},
      {R"({"expected_value": null, "outcome": null})", "{}"},
      {R"([])", "{}"},
      {R"(["PASS", ">", 2])", R"({"outcome":"PASS","operator":">","expected_value":2.0})"},
      {R"([null, "in", ["a", "b"], "e"])", R"({"operator":"in","expected_value":["a","b"],"expression":"e"})"},
      {R"([null, null, null, null, null])", "trailing characters at line 1 column 29"},
      {R"({"outcome": "Pass"})", "outcome: unknown variant `Pass`, expected one of `PASS`, `FAIL`, `UNSET` at line 1 column 18"},
      {R"({"operator": "<", "operator": ">"})", "duplicate field `operator` at line 1 column 28"},
      {R"({"expected_value": [[1], {"a": 1, "a": 2}]})",
       "expected_value: data did not match any variant of untagged enum ValidatorExpectedValue at line 1 column 20"},
      {R"("==")", "invalid type: string \"==\", expected struct ValidatorSpec at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(round<ValidatorSpec>(read_validator_spec, c.text), c.out) << c.text;
}

TEST(RecordReaders, Aggregation) {
  // Positions are type, outcome, value, unit, validators, and type alone is required: ["max"] is
  // complete, [] is not. A blank unit and a null value both vanish from the output, whereas the
  // spaces around the type survive. The first case nests an array-form validator inside an
  // object-form aggregation, so the two forms can be mixed in one text.
  struct Case {
    std::string text;
    std::string out;
  } cases[] = {
      {R"({"type": " mean ", "unit": "  V ", "value": 2, "validators": [["UNSET", "<", 3]]})",
       R"({"type":" mean ","value":2.0,"unit":"V","validators":[{"outcome":"UNSET","operator":"<","expected_value":3.0}]})"},
      {R"({"type": "max", "unit": "   ", "value": null})", R"({"type":"max"})"},
      {R"(["max"])", R"({"type":"max"})"},
      {R"(["max", "FAIL", {"b": 1, "a": 2}, " s ", []])",
       R"({"type":"max","outcome":"FAIL","value":{"a":2,"b":1},"unit":"s","validators":[]})"},
      {R"([])", "invalid length 0, expected struct AggregationSpec with 5 elements at line 1 column 1"},
      {R"({"unit": "V"})", "missing field `type` at line 1 column 1"},
      {R"({"type": 1})", "type: invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"type": "t", "value": [1]})",
       "value: data did not match any variant of untagged enum AggregationValue at line 1 column 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(round<AggregationSpec>(read_aggregation_spec, c.text), c.out) << c.text;
}

TEST(RecordReaders, Axis) {
  // Legend and key fill in for each other: a blank legend beside the key out_v gives "Out V", and
  // the legend "Time" without a key gives "time". In the array form the aggregations come fifth
  // and the validators sixth, hence the four leading nulls. An error in a nested record carries
  // its path, here aggregations[0].
  struct Case {
    std::string text;
    std::string out;
  } cases[] = {
      {R"({})", "{}"},
      {R"({"data": [1, 2.5], "unit": " V ", "legend": "  ", "key": " out_v ", "description": " d "})",
       R"({"data":[1.0,2.5],"unit":"V","legend":"Out V","key":"out_v","description":"d"})"},
      {R"([["a"], null, " Time "])", R"({"data":["a"],"legend":"Time","key":"time"})"},
      {R"([null, null, null, null, [["mean"]], [[null, "<", 1]], null])",
       R"({"aggregations":[{"type":"mean"}],"validators":[{"operator":"<","expected_value":1.0}]})"},
      {R"({"data": [1, "a"]})", "data: data did not match any variant of untagged enum AxisData at line 1 column 10"},
      {R"({"aggregations": [[]]})",
       "aggregations[0]: invalid length 0, expected struct AggregationSpec with 5 elements at line 1 column 19"},
  };
  for (const auto& c : cases) EXPECT_EQ(round<AxisSpec>(read_axis_spec, c.text), c.out) << c.text;
}

TEST(RecordReaders, MultiDimensional) {
  // In [[[1]]] the outer list is y_axis, the next one an axis in array form and the innermost that
  // axis's data. Both axes are required but may be empty; only the title may be left off. y_axis
  // is a list and not a record, so an object in its place is refused.
  struct Case {
    std::string text;
    std::string out;
  } cases[] = {
      {R"({"x_axis": {}, "y_axis": [], "title": "   "})", R"({"x_axis":{},"y_axis":[]})"},
      {R"([{}, [[[1]]], " T "])", R"({"x_axis":{},"y_axis":[{"data":[1.0]}],"title":"T"})"},
      {R"([{}])", "invalid length 1, expected struct MultiDimensionalSpec with 3 elements at line 1 column 1"},
      {R"({"title": "T"})", "missing field `x_axis` at line 1 column 1"},
      {R"({"x_axis": {}})", "missing field `y_axis` at line 1 column 1"},
      {R"({"x_axis": {}, "y_axis": {}})", "y_axis: invalid type: map, expected a sequence at line 1 column 26"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(round<MultiDimensionalSpec>(read_multi_dimensional_spec, c.text), c.out) << c.text;
}

TEST(RecordReaders, JsonValuesAreSortedAtEveryDepth) {
  // Numbers keep their kind here: 1.0 stays 1.0 and 1 stays 1, unlike the typed fields above.
  auto node = doc::parse_json(R"({"b": [{"d": 1, "c": -2}], "a": 1.0})");
  ASSERT_TRUE(node.has_value());
  serde::Ctx c(doc::Format::Json);
  auto value = read_json_value(c, *node);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(doc::write_json(*value), R"({"a":1.0,"b":[{"c":-2,"d":1}]})");

  // The parser accepts a repeated key, so the reader has to find it. Equal values do not excuse
  // it, and the position is the end of the second "x", column 20.
  auto dup = doc::parse_json(R"([{"k": [{"x": 1, "x": 1}]}])");
  ASSERT_TRUE(dup.has_value());
  auto err = read_json_value(c, *dup);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().to_string(), "[0].k[0]: duplicate key `x` in object at line 1 column 20");
}

}  // namespace
}  // namespace zr::measurements
