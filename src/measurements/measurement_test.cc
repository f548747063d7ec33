/*
 * Checks reading and writing of measured values and measurements, starting mostly from JSON text
 * passed to the parse functions. Many tests are tables that pair an input with its exact output or
 * error text, so key order, number format, error path and column are all fixed by them. Accepted
 * inputs are written out, both directly and through the tree form, and in several tests read back
 * again. A change to a message, to the field order or to a derived legend or key therefore shows
 * up here as a text mismatch.
 */
#include "measurements/measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "doc/json.h"
#include "decode_helpers.h"

namespace zr::measurements {
namespace {

using Kind = MeasurementValue::Kind;

using test::json_text;

// Every accepted tagged form: the variant read and the form written back.
TEST(MeasurementValue, TaggedFormsReadAndWrittenBack) {
  // `written` differs from `text` wherever reading or writing normalizes: spaces outside strings
  // go, 3 becomes 3.0 under Numeric, object keys are sorted at every depth, and a blank title is
  // dropped.
  struct Case {
    std::string text;
    Kind kind;
    std::string written;
  } cases[] = {
      {R"("Null")", Kind::Null, R"("Null")"},
      {R"( {"Null" : null} )", Kind::Null, R"("Null")"},
      {R"({"Boolean": false})", Kind::Boolean, R"({"Boolean":false})"},
      {R"({"Numeric": 3})", Kind::Numeric, R"({"Numeric":3.0})"},
      {R"({"Numeric": -12.5e-3})", Kind::Numeric, R"({"Numeric":-0.0125})"},
      {R"({"String": " a\"b "})", Kind::String, R"({"String":" a\"b "})"},
      {R"({"Array": [1, 2.0, -3, "x", null, {"b": 1, "a": [2]}]})", Kind::Array,
       R"({"Array":[1,2.0,-3,"x",null,{"a":[2],"b":1}]})"},
      {R"({"Array": []})", Kind::Array, R"({"Array":[]})"},
      {R"({"Object": {"z": 1, "a": {"y": 2.5, "b": true}}})", Kind::Object,
       R"({"Object":{"a":{"b":true,"y":2.5},"z":1}})"},
      {R"({"Object": {}})", Kind::Object, R"({"Object":{}})"},
      {R"({"MultiDimensional": {"x_axis": {"data": [1, 2], "key": "t"}, "y_axis": [], "title": "   "}})",
       Kind::MultiDimensional, R"({"MultiDimensional":{"x_axis":{"data":[1.0,2.0],"legend":"T","key":"t"},"y_axis":[]}})"},
      {R"({"MultiDimensional": [[[1], " s "], [[["a"], null, "Out V"]], "Title"]})", Kind::MultiDimensional,
       R"({"MultiDimensional":{"x_axis":{"data":[1.0],"unit":"s"},"y_axis":[{"data":["a"],"legend":"Out V","key":"out_v"}],"title":"Title"}})"},
  };
  for (const auto& c : cases) {
    auto v = parse_measurement_value(c.text);
    // ASSERT leaves the test at once, which is needed because `v` is dereferenced on the next
    // lines. The EXPECT checks let the loop go on to further cases.
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(json_text(*v), c.written) << c.text;
    // The tree form must serialize to the same text as the direct form, which guards against the
    // two writers drifting apart.
    EXPECT_EQ(doc::write_json(v->to_json()), c.written) << c.text;
    // The axis writer fills in derived legends and keys, so the written form
    // is what stays fixed.
    auto again = parse_measurement_value(c.written);
    ASSERT_TRUE(again.has_value()) << c.written;
    // The texts are compared, not the values. An axis read with key "t" and no legend is written
    // with legend "T", so the second value need not equal the first.
    EXPECT_EQ(json_text(*again), c.written);
  }
}

TEST(MeasurementValue, NumbersKeepTheirKindInsideArraysAndObjects) {
  // The last number is 2^64 - 1, the largest unsigned 64-bit value. A double cannot hold it
  // exactly and would round it to 2^64, so it shows that elements are not passed through double.
  auto v = parse_measurement_value(R"({"Array": [7, 7.0, -1, 18446744073709551615]})");
  ASSERT_TRUE(v.has_value());
  const auto& items = std::get<std::vector<JsonValue>>(v->value);
  ASSERT_EQ(items.size(), 4u);
  // The kind follows the spelling: 7 is unsigned, 7.0 is a float and -1 is signed.
  EXPECT_EQ(items[0].node.kind, doc::Kind::UInt);
  EXPECT_EQ(items[1].node.kind, doc::Kind::Float);
  EXPECT_EQ(items[2].node.kind, doc::Kind::Int);
  EXPECT_EQ(items[3].node.u, 18446744073709551615u);
  // Under the Numeric tag the same sort of integer literal is converted to double, unlike an array
  // element.
  auto n = parse_measurement_value(R"({"Numeric": 3})");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::get<double>(n->value), 3.0);
}

// A non-finite number is written as null and comes back as NaN, so a report
// holding one stays readable.
TEST(MeasurementValue, NonFiniteNumericRoundTrip) {
  // All three inputs end up as NaN after the round trip, so the sign and the difference between
  // infinity and NaN are lost.
  for (double x : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    MeasurementValue v = MeasurementValue::numeric(x);
    EXPECT_EQ(json_text(v), R"({"Numeric":null})");
    EXPECT_EQ(doc::write_json(v.to_json()), R"({"Numeric":null})");
    // The raw form has to hold a null node already in the tree, before any writer sees it.
    EXPECT_TRUE(v.to_raw_json().is_null());
    auto back = parse_measurement_value(json_text(v));
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->kind(), Kind::Numeric);
    // NaN compares unequal to itself, so neither EXPECT_EQ on the double nor operator== on the
    // whole value could be used here.
    EXPECT_TRUE(std::isnan(std::get<double>(back->value)));
  }
}

// Positions follow a pattern in these cases. A scalar or key is reported at its last character:
// "Numeric" with its quotes is 9 characters long, hence column 9. A map or sequence is reported at
// its opening bracket: in {"Array": {}} the inner brace is column 11. For a duplicate key it is
// the closing quote of the second key, here column 23.
TEST(MeasurementValue, RejectedForms) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"("Numeric")", "invalid type: unit variant, expected newtype variant at line 1 column 9"},
      {R"("null")",
       "unknown variant `null`, expected one of `Null`, `Boolean`, `Numeric`, `String`, `Array`, "
       "`MultiDimensional`, `Object` at line 1 column 6"},
      {R"({"Numeric": 1, "String": "a"})", "invalid value: map, expected map with a single key at line 1 column 1"},
      {R"({})", "invalid value: map, expected map with a single key at line 1 column 1"},
      {R"({"numeric": 1})",
       "unknown variant `numeric`, expected one of `Null`, `Boolean`, `Numeric`, `String`, `Array`, "
       "`MultiDimensional`, `Object` at line 1 column 10"},
      {R"(5)", "invalid type: integer `5`, expected enum MeasurementValue at line 1 column 1"},
      {R"(null)", "invalid type: null, expected enum MeasurementValue at line 1 column 4"},
      {R"({"Null": 5})", "Null: invalid type: integer `5`, expected unit at line 1 column 10"},
      {R"({"Boolean": "true"})", "Boolean: invalid type: string \"true\", expected a boolean at line 1 column 18"},
      {R"({"Numeric": "1"})", "Numeric: invalid type: string \"1\", expected f64 at line 1 column 15"},
      {R"({"String": 1})", "String: invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"Array": {}})", "Array: invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"Object": [1]})", "Object: invalid type: sequence, expected a map at line 1 column 12"},
      {R"({"Object": {"a": 1, "a": 2}})", "Object: duplicate key `a` in object at line 1 column 23"},
      {R"({"MultiDimensional": {"x_axis": {}}})", "MultiDimensional: missing field `y_axis` at line 1 column 22"},
      {R"({"MultiDimensional": 3})",
       "MultiDimensional: invalid type: integer `3`, expected struct MultiDimensionalSpec at line 1 column 22"},
      {R"({"Numeric": 1)", "(json)"},  // the JSON reader's own text
  };
  for (const auto& c : cases) {
    auto v = parse_measurement_value(c.text);
    // error() may be called only when there is no value, so this check has to stop the test.
    ASSERT_FALSE(v.has_value()) << c.text;
    // "(json)" is a marker, not an expected message. The expected text is taken from parse_json
    // itself, so the wording of syntax errors is not fixed by this test.
    if (c.error == "(json)") EXPECT_EQ(v.error(), doc::parse_json(c.text).error()) << c.text;
    else EXPECT_EQ(v.error(), c.error) << c.text;
  }
}

// The Object cases mark the limits of unwrapping: the entry's value is returned whatever its kind,
// so "Numeric" may hold a string, while a lower-case "numeric", a second entry or the names
// "Object" and "MultiDimensional" leave the object whole.
TEST(MeasurementValue, RawJson) {
  struct Case {
    std::string text;
    std::string raw;
  } cases[] = {
      {R"("Null")", "null"},
      {R"({"Boolean": true})", "true"},
      {R"({"Numeric": 2.5})", "2.5"},
      {R"({"String": "s"})", R"("s")"},
      {R"({"Array": [1, 1.5]})", "[1,1.5]"},
      {R"({"MultiDimensional": {"x_axis": {}, "y_axis": [{"legend": "A"}], "title": "T"}})",
       R"({"x_axis":{},"y_axis":[{"legend":"A","key":"a"}],"title":"T"})"},
      {R"({"Object": {"Numeric": 7}})", "7"},
      {R"({"Object": {"Numeric": "not a number"}})", R"("not a number")"},
      {R"({"Object": {"Array": {"k": 1}}})", R"({"k":1})"},
      {R"({"Object": {"Boolean": false}})", "false"},
      {R"({"Object": {"String": [1]}})", "[1]"},
      {R"({"Object": {"Null": 5}})", "null"},
      {R"({"Object": {"Object": {"a": 1}}})", R"({"Object":{"a":1}})"},
      {R"({"Object": {"MultiDimensional": {"a": 1}}})", R"({"MultiDimensional":{"a":1}})"},
      {R"({"Object": {"numeric": 1}})", R"({"numeric":1})"},
      {R"({"Object": {"a": 1, "b": 2}})", R"({"a":1,"b":2})"},
      {R"({"Object": {"Numeric": 1, "String": "x"}})", R"({"Numeric":1,"String":"x"})"},
      {R"({"Object": {}})", "{}"},
  };
  for (const auto& c : cases) {
    auto v = parse_measurement_value(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    // A copy taken before the call shows that to_raw_json copies nodes out and leaves the value as
    // it was. The comparison works because no case holds a NaN.
    const MeasurementValue before = *v;
    EXPECT_EQ(doc::write_json(v->to_raw_json()), c.raw) << c.text;
    EXPECT_EQ(*v, before) << c.text;
  }
}

// A repeated key is allowed here, whereas the same repetition in JSON text is an error in
// RejectedForms.
TEST(MeasurementValue, ObjectFactoryKeepsKeysSortedAndUnique) {
  JsonObject entries;
  entries.emplace_back("b", JsonValue{doc::Node::u64(1)});
  entries.emplace_back("a", JsonValue{doc::Node::u64(2)});
  entries.emplace_back("b", JsonValue{doc::Node::u64(3)});
  EXPECT_EQ(json_text(MeasurementValue::object(std::move(entries))), R"({"Object":{"a":2,"b":3}})");
  // The literal must end up as text; a pointer converted to bool would have made it a Boolean.
  EXPECT_EQ(MeasurementValue::string("x").kind(), Kind::String);
}

// The keys stand in a different order from the written one, "extra" is unknown to the reader, and
// several texts have outer spaces. The first validator is in object form, the second in array form
// as outcome, operator, expected value.
constexpr std::string_view kFull = R"({
  "description": "Output rail",
  "extra": {"ignored": [1, 2]},
  "value": {"Numeric": 3.3},
  "name": " Voltage ",
  "unit": " V ",
  "timestamp": "2024-05-01T10:00:00Z",
  "validators": [{"operator": ">=", "expected_value": 3.1, "outcome": "PASS", "expression": "x"}, ["FAIL", "<=", [3.5]]],
  "aggregations": [{"type": "mean", "value": 3.2, "unit": " V ", "outcome": "UNSET", "validators": []}]
})";

TEST(Measurement, ObjectFormReadAndWrittenInKeyOrder) {
  auto m = parse_measurement(kFull);
  ASSERT_TRUE(m.has_value()) << m.error();
  // The measurement's own name and unit keep their spaces, while the unit " V " inside the
  // aggregation is written as "V" below.
  EXPECT_EQ(m->name, " Voltage ");
  EXPECT_EQ(m->unit, " V ");
  EXPECT_EQ(json_text(*m),
            R"({"name":" Voltage ","value":{"Numeric":3.3},"unit":" V ","timestamp":"2024-05-01T10:00:00Z",)"
            R"("validators":[{"outcome":"PASS","operator":">=","expected_value":3.1,"expression":"x"},)"
            R"({"outcome":"FAIL","operator":"<=","expected_value":[3.5]}],)"
            R"("aggregations":[{"type":"mean","outcome":"UNSET","value":3.2,"unit":"V","validators":[]}],)"
            R"("description":"Output rail"})");
  EXPECT_EQ(doc::write_json(m->to_json()), json_text(*m));
  // Repeats the comparison with indented output, where the two ways of writing could differ in
  // layout as well.
  EXPECT_EQ(doc::write_json(m->to_json(), true), json_text(*m, true));
  auto back = parse_measurement(json_text(*m, true));
  ASSERT_TRUE(back.has_value()) << back.error();
  // Whole-record equality holds here since no number is NaN and the first read already settled the
  // nested records.
  EXPECT_EQ(*back, *m);
}

TEST(Measurement, AbsentFieldsAreNullAndEmptyListsStay) {
  // "unit" is given as null, while "aggregations" and "description" are left out; both ways read
  // as absent and both are written as null.
  auto m = parse_measurement(R"({"name": "n", "value": "Null", "timestamp": "t", "unit": null, "validators": []})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_FALSE(m->unit.has_value());
  // An empty list is a present optional with no elements, and it must come back as [] and not as
  // null.
  ASSERT_TRUE(m->validators.has_value());
  EXPECT_FALSE(m->aggregations.has_value());
  EXPECT_EQ(json_text(*m, true),
            "{\n"
            "  \"name\": \"n\",\n"
            "  \"value\": \"Null\",\n"
            "  \"unit\": null,\n"
            "  \"timestamp\": \"t\",\n"
            "  \"validators\": [],\n"
            "  \"aggregations\": null,\n"
            "  \"description\": null\n"
            "}");
}

TEST(Measurement, ArrayForm) {
  // Four elements are the shortest accepted array, because the last required field, the timestamp,
  // is in fourth place. The absent unit still needs a null to hold its position.
  auto four = parse_measurement(R"(["n", {"Numeric": 1}, null, "t"])");
  ASSERT_TRUE(four.has_value()) << four.error();
  EXPECT_EQ(json_text(*four),
            R"({"name":"n","value":{"Numeric":1.0},"unit":null,"timestamp":"t","validators":null,"aggregations":null,"description":null})");
  // The nested records use their array forms too. The validator's null outcome disappears from the
  // output, its 1 becomes 1.0, and ["max"] gives an aggregation with only a type.
  auto seven = parse_measurement(R"(["n", "Null", "V", "t", [[null, "==", 1]], [["max"]], "d"])");
  ASSERT_TRUE(seven.has_value()) << seven.error();
  EXPECT_EQ(json_text(*seven),
            R"({"name":"n","value":"Null","unit":"V","timestamp":"t","validators":[{"operator":"==","expected_value":1.0}],)"
            R"("aggregations":[{"type":"max"}],"description":"d"})");
}

// With several fields missing, the first in field-table order is reported: {"timestamp": "t"}
// lacks both "name" and "value", and the message names "name". Arrays fail differently at each
// end: three elements give an invalid length at the opening bracket, eight give trailing
// characters at the eighth element, column 44.
TEST(Measurement, Errors) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"name": "a", "name": "b", "value": "Null", "timestamp": "t"})", "duplicate field `name` at line 1 column 20"},
      {R"({"name": "a", "value": "Null"})", "missing field `timestamp` at line 1 column 1"},
      {R"({"timestamp": "t"})", "missing field `name` at line 1 column 1"},
      {R"({"name": "a", "value": "Null", "timestamp": "t", "unit": 5})",
       "unit: invalid type: integer `5`, expected a string at line 1 column 58"},
      {R"({"name": "a", "value": "Null", "timestamp": "t", "validators": [{"outcome": "pass"}]})",
       "validators[0].outcome: unknown variant `pass`, expected one of `PASS`, `FAIL`, `UNSET` at line 1 column 82"},
      {R"({"name": "a", "value": "Null", "timestamp": "t", "aggregations": [{}]})",
       "aggregations[0]: missing field `type` at line 1 column 67"},
      {R"(["n", "Null", null])", "invalid length 3, expected struct Measurement with 7 elements at line 1 column 1"},
      {R"([])", "invalid length 0, expected struct Measurement with 7 elements at line 1 column 1"},
      {R"(["n", "Null", null, "t", null, null, null, 1])", "trailing characters at line 1 column 44"},
      {R"("n")", "invalid type: string \"n\", expected struct Measurement at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto m = parse_measurement(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error(), c.error) << c.text;
  }
}

TEST(Measurement, ListFailsAsAWhole) {
  // The two entries use the object form and the array form, which may be mixed in one list.
  auto ok = parse_measurements(R"([{"name": "a", "value": "Null", "timestamp": "t"}, ["b", {"Boolean": true}, null, "t"]])");
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->size(), 2u);
  // The first entry is valid, yet no partial list comes back. The path counts from zero, so
  // "[1].value" points at the second entry, whose bare 1 lacks the variant tag.
  auto bad = parse_measurements(R"([{"name": "a", "value": "Null", "timestamp": "t"}, {"name": "b", "value": 1, "timestamp": "t"}])");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "[1].value: invalid type: integer `1`, expected enum MeasurementValue at line 1 column 75");
}

}  // namespace
}  // namespace zr::measurements
