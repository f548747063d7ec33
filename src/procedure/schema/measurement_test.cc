/*
 * Pushes small YAML and JSON texts through the readers, the model conversion, the field rules and
 * the writers, and compares the exact text, value or error that comes out. Much of it is
 * table-driven: a local Case array and one loop, with the input added to the failure message so
 * the failing row can be found. Declared measurements go through model() and saved(), which wrap
 * the way from file shape to model and back, while axes and measured values are read and written
 * directly. The tests share only the constants kRich and kRichSaved, so their order does not
 * matter.
 */
#include "procedure/schema/measurement.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/json.h"
#include "doc/yaml.h"
#include "decode_helpers.h"

namespace zr::procedure::schema {
namespace {

using test::error_text;
using test::json_text;
using test::parse;
using test::read;
using test::read_json;
using test::read_yaml;
using test::repeat;
using test::yaml_text;

// Reads the file shape and converts it to the model without validating, so empty or invalid keys
// reach the caller. A failed read uses EXPECT, because ASSERT cannot be used in a function that
// returns a value; the test then goes on with an empty measurement. The error text is evaluated
// only when the check fails, so y.error() is not called on a good read.
MeasurementSpec model(std::string_view yaml) {
  auto y = read_yaml<MeasurementSpecYaml>(yaml);
  EXPECT_TRUE(y.has_value()) << yaml << ": " << y.error().to_string();
  return MeasurementSpec::from(y ? std::move(*y) : MeasurementSpecYaml{});
}

// Goes back through the file shape, the step that drops a key equal to the derived one, so the
// text has a `key` line only when the two differ.
std::string saved(const MeasurementSpec& m) { return yaml_text(m.to_yaml()); }

// The derived key comes from the trimmed name, so `output_voltage` beside '  Output Voltage ' is
// redundant and is not saved, while `Output_Voltage` differs in case and is kept. A null key
// counts as absent and is derived; an empty text is a present key and survives as "". A blank name
// derives an empty key, which again equals the stored one and is left out. The name 5 is taken as
// text, and its key gets a leading underscore.
TEST(MeasurementSpec, KeyDerivationAndSave) {
  struct Case {
    std::string yaml;
    std::string key;
    std::string saved;
  } cases[] = {
      {"name: Output Voltage", "output_voltage", "name: Output Voltage\n"},
      {"key: Output_Voltage\nname: Output Voltage", "Output_Voltage", "key: Output_Voltage\nname: Output Voltage\n"},
      {"key: output_voltage\nname: '  Output Voltage '", "output_voltage", "name: Output Voltage\n"},
      {"key:\nname: Output Voltage", "output_voltage", "name: Output Voltage\n"},
      {"key: ~\nname: Output Voltage", "output_voltage", "name: Output Voltage\n"},
      {"key: ' v '\nname: v", " v ", "key: \" v \"\nname: v\n"},
      {"key: ''\nname: v", "", "key: \"\"\nname: v\n"},
      {"name: '   '", "", "name: \"\"\n"},
      {"name: 5", "_5", "name: \"5\"\n"},
  };
  for (const auto& c : cases) {
    MeasurementSpec m = model(c.yaml);
    // The key is checked before any field rule runs, which is why " v " and "" are valid
    // expectations here.
    EXPECT_EQ(m.key, c.key) << c.yaml;
    EXPECT_EQ(saved(m), c.saved) << c.yaml;
    // The saved text reads back to the same model.
    EXPECT_EQ(model(c.saved), m) << c.yaml;
  }
}

// The report has one line per failing field, with several failures of a field joined by a comma. A
// blank name fails in two places, because the key derived from it is empty too and breaks both the
// length and the identifier rule. The 101-letter key breaks only the length rule, since it is
// still an identifier. Limits are tested from both sides, such as a unit of 50 characters against
// 51.
TEST(MeasurementSpec, FieldRules) {
  struct Case {
    std::string yaml;
    std::string report;  // "" when every rule holds
  } cases[] = {
      {"name: Output Voltage\nunit: V", ""},
      {"key: Output_Voltage\nname: x", ""},
      {"name: '   '",
       "key: Validation error: length [{\"min\": Number(1), \"max\": Number(100), \"value\": String(\"\")}], "
       "Validation error: invalid_python_identifier [{\"value\": String(\"\")}]\n"
       "name: Validation error: length [{\"min\": Number(1), \"max\": Number(100), \"value\": String(\"\")}]"},
      {"key: ' v '\nname: v", "key: Validation error: invalid_python_identifier [{\"value\": String(\" v \")}]"},
      {"key: ''\nname: v",
       "key: Validation error: length [{\"min\": Number(1), \"max\": Number(100), \"value\": String(\"\")}], "
       "Validation error: invalid_python_identifier [{\"value\": String(\"\")}]"},
      {"name: v\nunit: " + repeat("u", 51),
       "unit: Validation error: length [{\"max\": Number(50), \"value\": String(\"" + repeat("u", 51) + "\")}]"},
      {"name: v\ntitle: " + repeat("t", 201),
       "title: Validation error: length [{\"max\": Number(200), \"value\": String(\"" + repeat("t", 201) + "\")}]"},
      // 100 two-byte characters are 100 characters; the key derived from
      // them folds to 100 ASCII letters.
      {"name: " + repeat("\xC3\xA9", 100) + "\nunit: " + repeat("\xC3\xA9", 50) + "\ntitle: " +
           repeat("\xC3\xA9", 200),
       ""},
      {"key: " + repeat("k", 101) + "\nname: " + repeat("n", 101),
       "key: Validation error: length [{\"min\": Number(1), \"max\": Number(100), \"value\": String(\"" +
           repeat("k", 101) +
           "\")}]\nname: Validation error: length [{\"min\": Number(1), \"max\": Number(100), \"value\": String(\"" +
           repeat("n", 101) + "\")}]"},
      // No rule looks into validators, aggregations or axes.
      {"name: v\nvalidators: [{operator: '" + repeat("o", 300) + "'}]\naggregations: [{type: ''}]\n"
       "x_axis: {key: not an identifier, legend: '" + repeat("l", 300) + "'}\ny_axis: [{key: '-'}]",
       ""},
  };
  for (const auto& c : cases) EXPECT_EQ(model(c.yaml).validate().to_text(), c.report) << c.yaml;

  // The description limit is checked outside the table by setting the field on the model, and
  // through the structured report, since the text form would repeat all 50001 characters.
  MeasurementSpec long_text = model("name: v");
  long_text.description = repeat("d", 50000);
  EXPECT_TRUE(long_text.validate().empty());
  long_text.description = repeat("d", 50001);
  FieldRuleErrors report = long_text.validate();
  const auto* failures = report.find("description");
  // Stops the test before the pointer is dereferenced below when no failure was recorded for the
  // field.
  ASSERT_NE(failures, nullptr);
  ASSERT_EQ(failures->size(), 1u);
  EXPECT_EQ((*failures)[0].code, "length");
  // With no lower limit there is no `min`, so the two parameters are `max` and the offending
  // value, in that order.
  ASSERT_EQ((*failures)[0].params.size(), 2u);
  EXPECT_EQ((*failures)[0].params[0].first, "max");
  EXPECT_EQ((*failures)[0].params[0].second.u, 50000u);
}

// Separates absent from empty: a blank unit or title becomes absent, a list written as [] stays
// present, and a key with no value is absent. Field names are case-sensitive, so `Unit` and `NAME`
// are unknown keys that are ignored and do not count as duplicates.
TEST(MeasurementSpecYaml, OptionalFieldsAndLists) {
  MeasurementSpec m = model(
      "name: v\nunit: '   '\nvalidators: []\naggregations:\ndescription: ' d '\ntitle: ''\ny_axis: []\n"
      "Unit: V\nNAME: other\n");
  EXPECT_FALSE(m.unit.has_value());
  // Comparing the optional with an empty vector fails when it is unset, so this proves the list is
  // present as well as empty.
  EXPECT_EQ(m.validators, std::vector<ValidatorSpec>{});
  EXPECT_FALSE(m.aggregations.has_value());
  EXPECT_EQ(m.description, "d");
  EXPECT_FALSE(m.title.has_value());
  EXPECT_FALSE(m.x_axis.has_value());
  EXPECT_EQ(m.y_axis, std::vector<AxisSpec>{});
  EXPECT_EQ(saved(m), "name: v\nvalidators: []\ndescription: d\ny_axis: []\n");
  // JSON always carries the key, even though the YAML above leaves out the same derived `v`.
  EXPECT_EQ(json_text(m), R"({"key":"v","name":"v","validators":[],"description":"d","y_axis":[]})");
  EXPECT_TRUE(m.validate().empty());

  // The quotes make 'NULL' a text instead of a null, and the writer has to quote it again or the
  // saved unit would be lost on the next read.
  MeasurementSpec nulls = model("name: v\nvalidators: ~\nx_axis: null\ny_axis: ~\nunit: 'NULL'");
  EXPECT_EQ(nulls.unit, "NULL");
  EXPECT_FALSE(nulls.validators.has_value());
  EXPECT_FALSE(nulls.x_axis.has_value());
  EXPECT_FALSE(nulls.y_axis.has_value());
  EXPECT_EQ(saved(nulls), "name: v\nunit: \"NULL\"\n");
}

// Errors start with the path to the failing value and end with its position. A wrong type points
// at the value, as in `x_axis: 5` at column 9; a missing field points at the start of the mapping.
// A list that mixes numbers and texts is reported at its opening bracket, not at the odd element.
// A duplicate points at the second key, in JSON at its closing quote. JSON refuses a number as a
// name, whereas YAML takes it as text.
TEST(MeasurementSpecYaml, ReadErrors) {
  struct Case {
    doc::Format format;
    std::string text;
    std::string error;
  } cases[] = {
      {doc::Format::Yaml, "unit: V", "missing field `name` at line 1 column 1"},
      {doc::Format::Yaml, "Name: v", "missing field `name` at line 1 column 1"},
      {doc::Format::Yaml, "name: a\nname: b", "duplicate field `name` at line 2 column 1"},
      {doc::Format::Yaml, "- name: a", "invalid type: sequence, expected struct MeasurementSpecYaml at line 1 column 1"},
      {doc::Format::Yaml, "name: a\nx_axis: 5",
       "x_axis: invalid type: integer `5`, expected struct AxisSpec at line 2 column 9"},
      {doc::Format::Yaml, "name: a\ny_axis: [{data: [1, a]}]",
       "y_axis[0].data: data did not match any variant of untagged enum AxisData at line 2 column 17"},
      {doc::Format::Yaml, "name: a\nvalidators: [{outcome: ok}]",
       "validators[0].outcome: unknown variant `ok`, expected one of `PASS`, `FAIL`, `UNSET` at line 2 column 24"},
      {doc::Format::Json, R"({"name": 1})", "name: invalid type: integer `1`, expected a string at line 1 column 10"},
      {doc::Format::Json, R"({"name": "a", "key": 1})",
       "key: invalid type: integer `1`, expected a string at line 1 column 22"},
      {doc::Format::Json, R"({"name": "a", "x_axis": {"key": "k", "key": "k"}})",
       "x_axis: duplicate field `key` at line 1 column 42"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(read<MeasurementSpecYaml>(c.format, c.text)), c.error) << c.text;
}

// Empty pieces vanish when a key is split, so `__max__temp_` gives "Max Temp", and `___` gives a
// legend that is present but empty. Only the first character of a piece changes: `dB_level` keeps
// its B, and a sharp s grows into two letters. A hyphen does not split. The legend "!!!" leaves no
// identifier characters, so there is no effective key. An empty key or legend acts like an absent
// one.
TEST(AxisSpec, LegendAndEffectiveKey) {
  struct Case {
    std::optional<std::string> key;
    std::optional<std::string> legend;
    std::optional<std::string> get_legend;
    std::optional<std::string> effective_key;
  } cases[] = {
      {"voltage_out", std::nullopt, "Voltage Out", "voltage_out"},
      {"__max__temp_", std::nullopt, "Max Temp", "__max__temp_"},
      {"rpm", std::nullopt, "Rpm", "rpm"},
      {"dB_level", std::nullopt, "DB Level", "dB_level"},
      {"max-temp", std::nullopt, "Max-temp", "max-temp"},
      {"\xC3\x9F" "e_\xC3\xA9t\xC3\xA9", std::nullopt, "SSe \xC3\x89t\xC3\xA9", "\xC3\x9F" "e_\xC3\xA9t\xC3\xA9"},
      {"___", std::nullopt, "", "___"},
      {std::nullopt, "Voltage (V)", "Voltage (V)", "voltage_v"},
      {std::nullopt, "!!!", "!!!", std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {"", "Time", "Time", "time"},
      {"t", "", "T", "t"},
      {"time_s", "Elapsed", "Elapsed", "time_s"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The fields are set directly because reading drops empty texts, which would make the rows
    // with "" the same as those without a value.
    AxisSpec a;
    a.key = c.key;
    a.legend = c.legend;
    std::string label = c.key.value_or("(none)") + " / " + c.legend.value_or("(none)");
    EXPECT_EQ(a.get_legend(), c.get_legend) << label;
    EXPECT_EQ(a.effective_key(), c.effective_key) << label;
  }
}

// The output order is fixed whatever the input order, with the derived legend and key in their
// usual places. Blank texts are dropped on reading, so nothing is derived from them, and an empty
// document is a valid empty axis. Infinity survives in YAML but becomes null in JSON, which has no
// number for it.
TEST(AxisSpec, WritersFillInLegendAndKey) {
  struct Case {
    std::string yaml;
    std::string yaml_out;
    std::string json_out;
  } cases[] = {
      {"key: time_s", "legend: Time S\nkey: time_s\n", R"({"legend":"Time S","key":"time_s"})"},
      {"legend: Voltage (V)", "legend: Voltage (V)\nkey: voltage_v\n", R"j({"legend":"Voltage (V)","key":"voltage_v"})j"},
      {"key: ___", "legend: \"\"\nkey: ___\n", R"({"legend":"","key":"___"})"},
      {"{}", "{}\n", "{}"},
      {"validators: [{expected_value: .inf}]\naggregations: [{type: t, value: -.inf}]",
       "aggregations:\n  - type: t\n    value: -.inf\nvalidators:\n  - expected_value: .inf\n",
       R"({"aggregations":[{"type":"t","value":null}],"validators":[{"expected_value":null}]})"},
      {"", "{}\n", "{}"},
      {"key: '  '\nlegend: '\t'\nunit: ' '\ndescription: ''\ndata: ~", "{}\n", "{}"},
      {"description: d\nvalidators: [{}]\naggregations: [{type: max}]\nkey: ' k '\nunit: ' V '\ndata: [1, 2.5]\nKEY: x",
       "data:\n  - 1.0\n  - 2.5\nunit: V\nlegend: K\nkey: k\naggregations:\n  - type: max\nvalidators:\n  - {}\ndescription: d\n",
       R"({"data":[1.0,2.5],"unit":"V","legend":"K","key":"k","aggregations":[{"type":"max"}],"validators":[{}],)"
       R"("description":"d"})"},
  };
  for (const auto& c : cases) {
    auto a = read_yaml<AxisSpec>(c.yaml);
    ASSERT_TRUE(a.has_value()) << c.yaml << ": " << a.error().to_string();
    EXPECT_EQ(doc::write_yaml(a->to_yaml_node()), c.yaml_out) << c.yaml;
    // The text from json_text() and the tree from to_json() are held to the same expected string,
    // so a field added to one writer but not the other shows up here.
    EXPECT_EQ(json_text(*a), c.json_out) << c.yaml;
    EXPECT_EQ(doc::write_json(a->to_json()), c.json_out) << c.yaml;
  }
}

// Numbers are tried before texts, which makes [] numeric; quoted digits stay texts. One element
// that fits neither kind, such as a null, a boolean or a nested list, makes the whole value fail.
TEST(AxisData, Kinds) {
  struct Case {
    doc::Format format;
    std::string text;  // the value of `data`
    // Unset for a text that must be refused; the loop then compares the error instead of the
    // written form.
    std::optional<AxisData::Kind> kind;
    std::string json;  // written form, or the error text
  } cases[] = {
      {doc::Format::Yaml, "[1, 2.5, 3]", AxisData::Kind::Numeric, "[1.0,2.5,3.0]"},
      {doc::Format::Yaml, "[]", AxisData::Kind::Numeric, "[]"},
      {doc::Format::Yaml, "[a, b c]", AxisData::Kind::String, R"(["a","b c"])"},
      {doc::Format::Yaml, "['1', '2']", AxisData::Kind::String, R"(["1","2"])"},
      {doc::Format::Yaml, "[-1, .inf]", AxisData::Kind::Numeric, "[-1.0,null]"},
      {doc::Format::Json, "[1, -2, 0.5]", AxisData::Kind::Numeric, "[1.0,-2.0,0.5]"},
      {doc::Format::Json, R"(["1"])", AxisData::Kind::String, R"(["1"])"},
      {doc::Format::Yaml, "[1, a]", std::nullopt, "data did not match any variant of untagged enum AxisData"},
      {doc::Format::Yaml, "[true]", std::nullopt, "data did not match any variant of untagged enum AxisData"},
      {doc::Format::Yaml, "[~]", std::nullopt, "data did not match any variant of untagged enum AxisData"},
      {doc::Format::Yaml, "[[1]]", std::nullopt, "data did not match any variant of untagged enum AxisData"},
      {doc::Format::Yaml, "abc", std::nullopt, "data did not match any variant of untagged enum AxisData"},
      {doc::Format::Yaml, "{a: 1}", std::nullopt, "data did not match any variant of untagged enum AxisData"},
      {doc::Format::Json, R"([1, "a"])", std::nullopt, "data did not match any variant of untagged enum AxisData"},
      {doc::Format::Json, "[null]", std::nullopt, "data did not match any variant of untagged enum AxisData"},
  };
  for (const auto& c : cases) {
    auto d = read<AxisData>(c.format, c.text);
    if (!c.kind) {
      ASSERT_FALSE(d.has_value()) << c.text;
      // Compares the bare message, so these rows do not depend on the reported position.
      EXPECT_EQ(d.error().message, c.json) << c.text;
      continue;
    }
    ASSERT_TRUE(d.has_value()) << c.text << ": " << d.error().to_string();
    EXPECT_EQ(d->kind(), *c.kind) << c.text;
    // The data is written through an axis, as AxisData has no writer of its own. With neither key
    // nor legend set, nothing is derived and `data` is the only member in the output.
    AxisSpec a;
    a.data = *d;
    EXPECT_EQ(json_text(a), R"({"data":)" + c.json + "}") << c.text;
  }

  // A null in place of the whole list means no data, unlike a null inside the list, which is an
  // error above.
  auto null_data = read_yaml<AxisSpec>("data:\nunit: s");
  ASSERT_TRUE(null_data.has_value());
  EXPECT_FALSE(null_data->data.has_value());
}

// The blank title and the unknown `other` disappear, integers come out as doubles, and each axis
// gains the half of its legend and key pair that was not given.
TEST(MultiDimensionalSpec, ReadAndWrite) {
  auto m = read_json<MultiDimensionalSpec>(
      R"({"title": "  ", "x_axis": {"data": [0, 1, 2], "key": "time_s"},)"
      R"j( "y_axis": [{"data": [0.5, 1.5, -2.5e-7], "legend": "Voltage (V)", "unit": "V"}], "other": [1]})j");
  ASSERT_TRUE(m.has_value()) << m.error().to_string();
  EXPECT_FALSE(m->title.has_value());
  const char* expected =
      R"({"x_axis":{"data":[0.0,1.0,2.0],"legend":"Time S","key":"time_s"},)"
      R"j("y_axis":[{"data":[0.5,1.5,-2.5e-7],"unit":"V","legend":"Voltage (V)","key":"voltage_v"}]})j";
  EXPECT_EQ(json_text(*m), expected);
  EXPECT_EQ(doc::write_json(m->to_json()), expected);
  EXPECT_EQ(json_text(*m, true), doc::write_json(m->to_json(), true));

  m->title = "Sweep";
  // Reading the written JSON turns derived values into stored ones, so `back` differs from `m` in
  // its axes and is compared field by field.
  auto back = read_json<MultiDimensionalSpec>(json_text(*m));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(back->title, "Sweep");
  EXPECT_EQ(back->x_axis.legend, "Time S");
  EXPECT_EQ(back->y_axis[0].key, "voltage_v");
  // An in-memory JSON value reads the same way as JSON text.
  serde::Ctx json(doc::Format::Json);
  auto from_tree = MultiDimensionalSpec::read(json, m->to_json());
  ASSERT_TRUE(from_tree.has_value()) << from_tree.error().to_string();
  EXPECT_EQ(*from_tree, *back);

  // Both axes are required, and when both are missing `x_axis` is the one named. A null `x_axis`
  // is an error here, although on a declared measurement it just means absent.
  struct Case {
    doc::Format format;
    std::string text;
    std::string error;
  } cases[] = {
      {doc::Format::Json, R"({"x_axis": {}})", "missing field `y_axis` at line 1 column 1"},
      {doc::Format::Json, R"({"title": "t"})", "missing field `x_axis` at line 1 column 1"},
      {doc::Format::Json, "[]", "invalid type: sequence, expected struct MultiDimensionalSpec at line 1 column 1"},
      {doc::Format::Json, R"({"x_axis": null, "y_axis": []})",
       "x_axis: invalid type: null, expected struct AxisSpec at line 1 column 15"},
      {doc::Format::Json, R"({"x_axis": {}, "y_axis": {}})",
       "y_axis: invalid type: map, expected a sequence at line 1 column 26"},
      {doc::Format::Json, R"({"x_axis": {"data": [1, null]}, "y_axis": []})",
       "x_axis.data: data did not match any variant of untagged enum AxisData at line 1 column 21"},
      {doc::Format::Yaml, "x_axis: {}\ntitle: '  '", "missing field `y_axis` at line 1 column 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(read<MultiDimensionalSpec>(c.format, c.text)), c.error) << c.text;
}

// Round-trips 200000 points. Multiples of 0.25 up to 49999.75 are exact in binary, and no axis has
// a key or legend to derive from, so the value read back can be compared with the original by
// plain equality.
TEST(MultiDimensionalSpec, StreamsLargeAxes) {
  MultiDimensionalSpec m;
  AxisData x;
  std::vector<double> values(200000);
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i) * 0.25;
  x.values = std::move(values);
  m.x_axis.data = std::move(x);
  m.y_axis.resize(1);
  std::string text = json_text(m);
  EXPECT_EQ(text, doc::write_json(m.to_json()));
  auto back = read_json<MultiDimensionalSpec>(text);
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, m);
}

// Holds no `key`, so it can be used as it stands for a derived key or with a key line put in
// front; the text must therefore start right after the opening parenthesis. It mixes trimmed
// texts, a null validator, empty axes, quoted scalars that must stay texts and an unknown key.
constexpr std::string_view kRich = R"(name: '  Ripple Sweep '
unit: ' mV '
validators:
  - operator: '<='
    expected_value: 50
  - outcome: PASS
    expected_value: [1, a, 2.5]
    expression: ripple <= limit
  -
aggregations:
  - type: max
    unit: mV
    value: {at: 3, label: peak}
    validators:
      - operator: '<'
        expected_value: [1, 2]
  - type: ''
    outcome: UNSET
description: Ripple across the load range
title: Ripple vs. load
x_axis:
  key: load_a
  unit: A
  data: [0, 0.5, 1]
y_axis:
  - legend: Ripple (mV)
    validators:
      - expected_value: {'5': x}
    aggregations:
      - type: mean
        value: 'true'
  - key: '  ___ '
    data: [low, high]
    description: ' spare '
  - {}
unknown_key: dropped
)";

// The expected save of kRich with a key line in front. The lone number 50 and the all-number list
// [1, 2] come out as doubles, while the mixed list keeps its integer 1. The null validator is
// written as {}. Axes put `aggregations` before `validators`, the reverse of the measurement
// itself.
constexpr std::string_view kRichSaved = R"(key: ripple_sweep_x
name: Ripple Sweep
unit: mV
validators:
  - operator: <=
    expected_value: 50.0
  - outcome: PASS
    expected_value:
      - 1
      - a
      - 2.5
    expression: ripple <= limit
  - {}
aggregations:
  - type: max
    value:
      at: 3
      label: peak
    unit: mV
    validators:
      - operator: <
        expected_value:
          - 1.0
          - 2.0
  - type: ""
    outcome: UNSET
description: Ripple across the load range
title: Ripple vs. load
x_axis:
  data:
    - 0.0
    - 0.5
    - 1.0
  unit: A
  legend: Load A
  key: load_a
y_axis:
  - legend: Ripple (mV)
    key: ripple_mv
    aggregations:
      - type: mean
        value: "true"
    validators:
      - expected_value:
          "5": x
  - data:
      - low
      - high
    legend: ""
    key: ___
    description: spare
  - {}
)";

// The added key differs from the derived `ripple_sweep` by its ending, so it has to be written.
// Loading and saving a second time must give the same text, or files would change on each save.
TEST(MeasurementSpec, RichYamlRoundTrip) {
  std::string yaml = "key: ripple_sweep_x\n" + std::string(kRich);
  MeasurementSpec m = model(yaml);
  EXPECT_EQ(m.key, "ripple_sweep_x");
  EXPECT_EQ(m.name, "Ripple Sweep");
  EXPECT_TRUE(m.validate().empty()) << m.validate().to_text();
  // Conversion leaves the axes as read.
  EXPECT_FALSE(m.x_axis->legend.has_value());
  EXPECT_FALSE((*m.y_axis)[0].key.has_value());
  EXPECT_EQ((*m.y_axis)[1].key, "___");

  std::string text = saved(m);
  EXPECT_EQ(text, kRichSaved);
  // Once saved, the derived axis fields are stored fields, and saving again
  // changes nothing.
  MeasurementSpec again = model(text);
  EXPECT_EQ(again.x_axis->legend, "Load A");
  EXPECT_EQ((*again.y_axis)[0].key, "ripple_mv");
  EXPECT_EQ(saved(again), text);

  // With the derived key, the key is left out.
  MeasurementSpec derived = model(kRich);
  EXPECT_EQ(derived.key, "ripple_sweep");
  // Cuts the key line off the expected text; everything after it must be the same, since only the
  // key differs between the two inputs.
  EXPECT_EQ(saved(derived), std::string(kRichSaved).substr(std::string_view("key: ripple_sweep_x\n").size()));
}

// Checks that a model sent out as JSON and read back loses nothing and still saves to the same
// YAML.
TEST(MeasurementSpec, RichYamlThroughJson) {
  MeasurementSpec m = model(kRich);
  std::string json = json_text(m);
  EXPECT_EQ(json, doc::write_json(m.to_json()));
  EXPECT_EQ(json_text(m, true), doc::write_json(m.to_json(), true));
  EXPECT_TRUE(json.starts_with(R"({"key":"ripple_sweep","name":"Ripple Sweep",)")) << json;

  serde::Ctx c(doc::Format::Json);
  auto from_json = MeasurementSpec::read_json(c, parse(doc::Format::Json, json));
  ASSERT_TRUE(from_json.has_value()) << from_json.error().to_string();

  // The front end receives the derived axis fields, so they come back as
  // stored fields; everything else is the model read from YAML.
  MeasurementSpec expected = m;
  // Only the missing halves are filled in: the x axis had a key, the first y axis a legend. The
  // second y axis needs no change, because its derived legend is empty and an empty text is read
  // back as absent.
  expected.x_axis->legend = "Load A";
  (*expected.y_axis)[0].key = "ripple_mv";
  EXPECT_EQ(*from_json, expected);
  EXPECT_EQ(json_text(*from_json), json);
  // The key equals the derived one and is not saved, so the line is put back before comparing with
  // kRichSaved.
  EXPECT_EQ("key: ripple_sweep_x\n" + saved(*from_json), kRichSaved);
}

}  // namespace
}  // namespace zr::procedure::schema
