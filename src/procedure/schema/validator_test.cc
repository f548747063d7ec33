/*
 * Pins down how validators and aggregations are read from YAML and JSON, what they hold in memory
 * and how they are written back. Texts go in through the read helpers; the tests then look at the
 * kind and value held, and compare the written YAML and JSON with exact expected texts. Failing
 * input is compared by its whole message, position included. Each test builds its own records, so
 * their order does not matter.
 */
#include "procedure/schema/validator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "doc/json.h"
#include "doc/yaml.h"
#include "decode_helpers.h"

namespace zr::procedure::schema {
namespace {

using Kind = ValidatorExpectedValue::Kind;

using test::error_text;
using test::json_text;
using test::parse;
using test::read;
using test::read_json;
using test::read_yaml;

// An expected value read from YAML: its kind and how it is written back in
// YAML and in JSON (both writers).
TEST(ValidatorExpectedValue, KindsFromYamlAndTheirWrittenForms) {
  // The rows follow the order in which kinds are tried. [1, 2] fits the number list before the
  // mixed one is reached, and so does [], having no element that could fail. [1, a] falls through
  // to the mixed list, where 1 keeps its integer form and is written without ".0".
  struct Case {
    std::string yaml;
    Kind kind;
    // The text '5' has to come back in quotes, since a bare 5 would be read as a number the next
    // time.
    std::string yaml_out;
    // Differs from the YAML form in more than syntax: a large number is spelled 1e+16 instead of
    // 1e16, and .inf or .nan becomes null. Object keys come out in byte order in both, so the row
    // written as '5', b, a gives "5", a, b.
    std::string json_out;
  } cases[] = {
      {"expected_value: 5", Kind::Number, "expected_value: 5.0\n", R"({"expected_value":5.0})"},
      {"expected_value: '5'", Kind::String, "expected_value: \"5\"\n", R"({"expected_value":"5"})"},
      {"expected_value: -3", Kind::Number, "expected_value: -3.0\n", R"({"expected_value":-3.0})"},
      {"expected_value: 0.00001", Kind::Number, "expected_value: 0.00001\n", R"({"expected_value":0.00001})"},
      {"expected_value: 1e16", Kind::Number, "expected_value: 1e16\n", R"({"expected_value":1e+16})"},
      {"expected_value: 1.5e-7", Kind::Number, "expected_value: 1.5e-7\n", R"({"expected_value":1.5e-7})"},
      {"expected_value: 0", Kind::Number, "expected_value: 0.0\n", R"({"expected_value":0.0})"},
      {"expected_value: .inf", Kind::Number, "expected_value: .inf\n", R"({"expected_value":null})"},
      {"expected_value: true", Kind::Boolean, "expected_value: true\n", R"({"expected_value":true})"},
      {"expected_value: 'true'", Kind::String, "expected_value: \"true\"\n", R"({"expected_value":"true"})"},
      {"expected_value: [1, 2]", Kind::NumberArray, "expected_value:\n  - 1.0\n  - 2.0\n",
       R"({"expected_value":[1.0,2.0]})"},
      {"expected_value: []", Kind::NumberArray, "expected_value: []\n", R"({"expected_value":[]})"},
      {"expected_value: [1, .nan]", Kind::NumberArray, "expected_value:\n  - 1.0\n  - .nan\n",
       R"({"expected_value":[1.0,null]})"},
      {"expected_value: [a, '1']", Kind::StringArray, "expected_value:\n  - a\n  - \"1\"\n",
       R"({"expected_value":["a","1"]})"},
      {"expected_value: [1, a]", Kind::MixedArray, "expected_value:\n  - 1\n  - a\n", R"({"expected_value":[1,"a"]})"},
      {"expected_value: [.nan, a, -2, 2.5, ~, [1]]", Kind::MixedArray,
       "expected_value:\n  - null\n  - a\n  - -2\n  - 2.5\n  - null\n  - - 1\n", R"({"expected_value":[null,"a",-2,2.5,null,[1]]})"},
      {"expected_value: {'5': a, b: [1, x], a: .inf}", Kind::Object,
       "expected_value:\n  \"5\": a\n  a: null\n  b:\n    - 1\n    - x\n", R"({"expected_value":{"5":"a","a":null,"b":[1,"x"]}})"},
  };
  for (const auto& c : cases) {
    auto v = read_yaml<ValidatorSpec>(c.yaml);
    // An ASSERT ends the test here, because the following lines dereference the result; the
    // EXPECTs below let the remaining rows run.
    ASSERT_TRUE(v.has_value()) << c.yaml << ": " << v.error().to_string();
    ASSERT_TRUE(v->expected_value.has_value()) << c.yaml;
    EXPECT_EQ(v->expected_value->kind(), c.kind) << c.yaml;
    EXPECT_EQ(doc::write_yaml(v->to_yaml_node()), c.yaml_out) << c.yaml;
    EXPECT_EQ(json_text(*v), c.json_out) << c.yaml;
    // Held to the same text as the line above, so a difference between the tree form and
    // json_text() shows up.
    EXPECT_EQ(doc::write_json(v->to_json()), c.json_out) << c.yaml;
  }
}

// Looks at the stored values themselves, because the written JSON cannot tell a NaN in a number
// list from a null in a mixed one.
TEST(ValidatorExpectedValue, HeldValues) {
  auto five = read_yaml<ValidatorSpec>("expected_value: 5");
  ASSERT_TRUE(five.has_value());
  // std::get throws if another alternative is held, so this also proves that the integer 5 was
  // stored as a double.
  EXPECT_EQ(std::get<double>(five->expected_value->value), 5.0);

  auto nan = read_yaml<ValidatorSpec>("expected_value: [1, .nan]");
  ASSERT_TRUE(nan.has_value());
  const auto& numbers = std::get<std::vector<double>>(nan->expected_value->value);
  ASSERT_EQ(numbers.size(), 2u);
  // NaN is unequal even to itself, so an equality check could not succeed here.
  EXPECT_TRUE(std::isnan(numbers[1]));

  // Inside a JSON value an integer keeps its kind; a non-finite float is null.
  auto mixed = read_yaml<ValidatorSpec>("expected_value: [1, -1, 1.0, .inf, a]");
  // The final `a` is what makes this list mixed. Without it the four numbers would fit the number
  // list and all be held as doubles.
  ASSERT_TRUE(mixed.has_value());
  const auto& items = std::get<std::vector<JsonValue>>(mixed->expected_value->value);
  ASSERT_EQ(items.size(), 5u);
  // The sign decides between the integer kinds: 1 is UInt and -1 is Int. 1.0 stays a Float
  // although its value is whole.
  EXPECT_EQ(items[0].node.kind, doc::Kind::UInt);
  EXPECT_EQ(items[1].node.kind, doc::Kind::Int);
  EXPECT_EQ(items[2].node.kind, doc::Kind::Float);
  EXPECT_EQ(items[3].node.kind, doc::Kind::Null);

  // JSON keeps integer kinds inside objects too.
  auto object = read_json<ValidatorSpec>(R"({"expected_value": {"n": 18446744073709551615, "m": -5, "f": 1e300}})");
  ASSERT_TRUE(object.has_value()) << object.error().to_string();
  // 18446744073709551615 is the largest 64-bit unsigned value. A double would round it to ...616,
  // so the unchanged digits show that it never passed through one. The keys n, m, f come back
  // sorted as f, m, n.
  EXPECT_EQ(json_text(*object), R"({"expected_value":{"f":1e+300,"m":-5,"n":18446744073709551615}})");
}

// Follows one value all the way round: .inf is held as an infinite double, written to JSON as
// null, and a null expected value is read as absent. A round trip through JSON therefore drops the
// limit altogether.
TEST(ValidatorExpectedValue, InfinityIsLostThroughJson) {
  auto v = read_yaml<ValidatorSpec>("expected_value: .inf");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(std::isinf(std::get<double>(v->expected_value->value)));
  // The in-memory JSON value holds null, the YAML tree the float.
  EXPECT_EQ(v->to_json().entries.at(0).second.kind, doc::Kind::Null);
  // Entry 0 is the expected value because absent keys are not written; at() throws if the tree
  // should be empty.
  EXPECT_EQ(v->to_yaml_node().entries.at(0).second.kind, doc::Kind::Float);
  auto back = read_json<ValidatorSpec>(json_text(*v));
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->expected_value.has_value());
}

// Positions differ by format. YAML errors point at the start of the offending item: `pass` begins
// in column 10. JSON errors point at its last character: "Pass" starts in column 13 and the
// message says 18, the closing quote.
TEST(ValidatorSpec, ReadErrors) {
  struct Case {
    doc::Format format;
    std::string text;
    // For a value that fits no kind the position is that of the whole value. In [1, {5: a}] the
    // bad mapping starts in column 21, yet the error names column 17, where the list opens.
    std::string error;
  } cases[] = {
      {doc::Format::Yaml, "outcome: pass",
       "outcome: unknown variant `pass`, expected one of `PASS`, `FAIL`, `UNSET` at line 1 column 10"},
      {doc::Format::Yaml, "operator: '>'\noperator: '<'", "duplicate field `operator` at line 2 column 1"},
      {doc::Format::Yaml, "expected_value: {5: a}",
       "expected_value: data did not match any variant of untagged enum ValidatorExpectedValue at line 1 column 17"},
      {doc::Format::Yaml, "expected_value: [1, {5: a}]",
       "expected_value: data did not match any variant of untagged enum ValidatorExpectedValue at line 1 column 17"},
      {doc::Format::Yaml, "[1]", "invalid type: sequence, expected struct ValidatorSpec at line 1 column 1"},
      {doc::Format::Yaml, "text", "invalid type: string \"text\", expected struct ValidatorSpec at line 1 column 1"},
      {doc::Format::Json, R"({"operator": 5})", "operator: invalid type: integer `5`, expected a string at line 1 column 14"},
      {doc::Format::Json, R"({"outcome": "Pass"})",
       "outcome: unknown variant `Pass`, expected one of `PASS`, `FAIL`, `UNSET` at line 1 column 18"},
      {doc::Format::Json, R"({"expected_value": 1, "expected_value": 2})",
       "duplicate field `expected_value` at line 1 column 38"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(read<ValidatorSpec>(c.format, c.text)), c.error) << c.text;
}

// Unknown keys are skipped, and keys are matched by case: `Operator` counts as unknown, not as a
// second `operator`, which would be a duplicate field error.
TEST(ValidatorSpec, TextsNullsAndUnknownKeys) {
  auto v = read_yaml<ValidatorSpec>(
      "outcome: ~\noperator: ' >= '\nexpression: '  x  '\nextra: [1, 2]\nOperator: ignored\n");
  ASSERT_TRUE(v.has_value()) << v.error().to_string();
  EXPECT_FALSE(v->outcome.has_value());
  // Blanks around the text survive, unlike those around the unit of an aggregation.
  EXPECT_EQ(v->operator_, " >= ");
  EXPECT_EQ(v->expression, "  x  ");
  // The skipped keys and the null outcome leave no trace in the written form.
  EXPECT_EQ(doc::write_yaml(v->to_yaml_node()), "operator: \" >= \"\nexpression: \"  x  \"\n");

  // Separates empty from absent: '' is a present, empty operator and is written back, while
  // `expected_value:` without a value is null and disappears.
  auto empty_op = read_yaml<ValidatorSpec>("operator: ''\noutcome: FAIL\nexpected_value:");
  ASSERT_TRUE(empty_op.has_value());
  EXPECT_EQ(empty_op->outcome, ValidatorOutcome::Fail);
  EXPECT_EQ(empty_op->operator_, "");
  EXPECT_FALSE(empty_op->expected_value.has_value());
  // Keys are written in the order of the struct's fields, so outcome comes first although the
  // input had operator before it.
  EXPECT_EQ(doc::write_yaml(empty_op->to_yaml_node()), "outcome: FAIL\noperator: \"\"\n");
  EXPECT_EQ(json_text(*empty_op), R"({"outcome":"FAIL","operator":""})");

  // YAML scalars of any kind are texts in text fields.
  auto numeric = read_yaml<ValidatorSpec>("operator: 5\nexpression: true");
  // This leniency belongs to YAML; the JSON input {"operator": 5} is an error in the test above.
  ASSERT_TRUE(numeric.has_value());
  EXPECT_EQ(numeric->operator_, "5");
  EXPECT_EQ(numeric->expression, "true");

  // An empty list item is a validator with no keys, written as {}.
  serde::Ctx c(doc::Format::Yaml);
  auto list = serde::read_list<ValidatorSpec>(c, parse(doc::Format::Yaml, "-\n- operator: '=='\n"),
                                              ValidatorSpec::read);
  ASSERT_TRUE(list.has_value()) << list.error().to_string();
  ASSERT_EQ(list->size(), 2u);
  // Comparing with a default-made record covers all fields at once.
  EXPECT_EQ((*list)[0], ValidatorSpec{});
  EXPECT_EQ(doc::write_yaml((*list)[0].to_yaml_node()), "{}\n");
  EXPECT_EQ(json_text((*list)[0]), "{}");
}

TEST(AggregationSpec, ReadsValuesTypesAndUnits) {
  auto a = read_yaml<AggregationSpec>(
      "type: ''\noutcome: PASS\nvalue: true\nunit: '  V '\nvalidators:\n  -\n  - operator: '>'\n    "
      "expected_value: 1\n");
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  EXPECT_EQ(a->type, "");
  // A plain true is neither a number nor a text, so it gets past the first two kinds to Boolean.
  // The quoted 'true' in the table below stops at String.
  EXPECT_EQ(a->value->kind(), AggregationValue::Kind::Boolean);
  EXPECT_EQ(a->unit, "V");
  // The empty first item counts as a validator and is not dropped, so positions in the list stay
  // the same when it is written.
  ASSERT_EQ(a->validators->size(), 2u);
  EXPECT_EQ(doc::write_yaml(a->to_yaml_node()),
            "type: \"\"\noutcome: PASS\nvalue: true\nunit: V\nvalidators:\n  - {}\n  - operator: \">\"\n    "
            "expected_value: 1.0\n");

  // The same 3 is written in two ways: as the value itself it is a double and gives 3.0, inside an
  // object it keeps its integer form and gives 3.
  struct Case {
    std::string yaml;
    AggregationValue::Kind kind;
    std::string json;
  } values[] = {
      {"type: mean\nvalue: 3", AggregationValue::Kind::Number, R"({"type":"mean","value":3.0})"},
      {"type: mean\nvalue: 'true'", AggregationValue::Kind::String, R"({"type":"mean","value":"true"})"},
      {"type: mean\nvalue: {n: 3, s: [1, x]}", AggregationValue::Kind::Object,
       R"({"type":"mean","value":{"n":3,"s":[1,"x"]}})"},
  };
  for (const auto& c : values) {
    auto r = read_yaml<AggregationSpec>(c.yaml);
    ASSERT_TRUE(r.has_value()) << c.yaml << ": " << r.error().to_string();
    EXPECT_EQ(r->value->kind(), c.kind) << c.yaml;
    EXPECT_EQ(json_text(*r), c.json) << c.yaml;
  }

  // Four kinds of emptiness, each treated differently. A null `type` becomes an empty text, a unit
  // of blanks is trimmed to nothing and so absent, a null value is absent, and an empty validator
  // list stays present and is written as [].
  auto bare = read_yaml<AggregationSpec>("type:\nunit: '   '\nvalue: ~\nvalidators: []");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->type, "");
  EXPECT_FALSE(bare->unit.has_value());
  EXPECT_FALSE(bare->value.has_value());
  EXPECT_EQ(doc::write_yaml(bare->to_yaml_node()), "type: \"\"\nvalidators: []\n");
}

// A missing `type` is reported at the start of the mapping, and an error inside a list carries its
// place, as in "validators[0]". A null `type` is refused in JSON, although YAML reads it as an
// empty text.
TEST(AggregationSpec, ReadErrors) {
  struct Case {
    doc::Format format;
    std::string text;
    std::string error;
  } cases[] = {
      {doc::Format::Yaml, "unit: V", "missing field `type` at line 1 column 1"},
      {doc::Format::Yaml, "type: max\nvalue: [1, 2]",
       "value: data did not match any variant of untagged enum AggregationValue at line 2 column 8"},
      {doc::Format::Yaml, "type: max\nvalue: {1: 2}",
       "value: data did not match any variant of untagged enum AggregationValue at line 2 column 8"},
      {doc::Format::Yaml, "type: max\nvalidators: [1]",
       "validators[0]: invalid type: integer `1`, expected struct ValidatorSpec at line 2 column 14"},
      {doc::Format::Yaml, "[]", "invalid type: sequence, expected struct AggregationSpec at line 1 column 1"},
      {doc::Format::Json, R"({"type": 5})", "type: invalid type: integer `5`, expected a string at line 1 column 10"},
      {doc::Format::Json, R"({"type": null})", "type: invalid type: null, expected a string at line 1 column 13"},
      {doc::Format::Json, R"({"type": "a", "unit": 1})",
       "unit: invalid type: integer `1`, expected a string at line 1 column 23"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(read<AggregationSpec>(c.format, c.text)), c.error) << c.text;
}

// The tree writer and the streaming writer give the same text, compact and
// indented.
TEST(AggregationSpec, StreamedAndTreeJsonAgree) {
  // Picked to reach the branches where two writers could part: keys out of order, a nested null, a
  // NaN, a negative integer, a list within a list, and a number list with an infinity.
  auto a = read_yaml<AggregationSpec>(
      "type: ' rms '\noutcome: UNSET\nvalue: {z: [1, -2, 0.5, .nan], a: {b: ~}}\nunit: mV\n"
      "validators:\n  - outcome: PASS\n    operator: in\n    expected_value: [[1, 2], x]\n"
      "    expression: a <= x\n  - expected_value: [1e16, .inf]\n");
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  EXPECT_EQ(a->type, " rms ");
  for (bool pretty : {false, true}) {
    // A new writer for each round, since take() is called on it as an rvalue and ends its use.
    doc::JsonWriter w(pretty);
    a->write_json(w);
    EXPECT_EQ(std::move(w).take(), doc::write_json(a->to_json(), pretty));
  }
  EXPECT_EQ(json_text(*a),
            R"({"type":" rms ","outcome":"UNSET","value":{"a":{"b":null},"z":[1,-2,0.5,null]},"unit":"mV",)"
            R"("validators":[{"outcome":"PASS","operator":"in","expected_value":[[1,2],"x"],"expression":"a <= x"},)"
            R"({"expected_value":[1e+16,null]}]})");

  // Read back from JSON, the value (whose NaN was already null) and the
  // first validator are unchanged; the second validator's infinity came back
  // as null, which turns its list into a mixed one.
  auto back = read_json<AggregationSpec>(json_text(*a));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  // Equality holds because the NaN inside the object became null on the first read; a NaN kept as
  // a float would not equal itself.
  EXPECT_EQ(back->value, a->value);
  EXPECT_EQ((*back->validators)[0], (*a->validators)[0]);
  // [1e16, .inf] was written as [1e+16,null]. The null is neither a number nor a text, which
  // leaves the mixed list as the first kind that fits.
  EXPECT_EQ((*back->validators)[1].expected_value->kind(), Kind::MixedArray);
}

// Changes the copy at four depths: a field of its own, a field of a nested validator, a node in a
// mixed list and a node in an object. A pointer shared at one of these levels would let the change
// show in the original.
TEST(AggregationSpec, CopiesShareNothing) {
  auto a = read_yaml<AggregationSpec>(
      "type: mean\nvalue: {k: [1]}\nvalidators:\n  - operator: '<'\n    expected_value: [1, x]\n");
  ASSERT_TRUE(a.has_value());
  AggregationSpec copy = *a;
  copy.outcome = ValidatorOutcome::Fail;
  (*copy.validators)[0].outcome = ValidatorOutcome::Pass;
  // Overwrites the unsigned integer of the first element, the 1 of [1, x]. The list is mixed
  // because of the x, so std::get finds its elements as JsonValue.
  std::get<std::vector<JsonValue>>((*copy.validators)[0].expected_value->value)[0].node.u = 7;
  std::get<JsonObject>(copy.value->value)[0].second.node.items.clear();
  EXPECT_FALSE(a->outcome.has_value());
  EXPECT_FALSE((*a->validators)[0].outcome.has_value());
  // Written out in full, so that the two deep changes, the 7 and the emptied list under k, would
  // be seen here.
  EXPECT_EQ(json_text(*a),
            R"({"type":"mean","value":{"k":[1]},"validators":[{"operator":"<","expected_value":[1,"x"]}]})");
  // Makes sure the changes did reach the copy; otherwise the checks above would prove nothing.
  EXPECT_NE(copy, *a);
}

}  // namespace
}  // namespace zr::procedure::schema
