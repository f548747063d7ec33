/*
 * Fixes the verdicts of the measurement evaluation with tables of small JSON inputs and literal
 * expected results. The operator tables judge one validator at a time against a value converted by
 * measurement_value_to_json() or built directly as a node. The merge tests read a phase and its
 * returned measurements, run auto_evaluate_measurements() over both and mostly compare the written
 * JSON, so field order, absent fields and the spelling of floats count as part of the result.
 * Infinities, and NaN in most places, are put in after parsing because JSON has no number for
 * them. The parsing helpers report unreadable text as a failure and go on with a default, so a
 * helper's failure explains the ones that follow it.
 */
#include "measurements/evaluation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "doc/json.h"
#include "decode_helpers.h"

namespace zr::procedure::schema {
// Readable outcomes in failure messages.
void PrintTo(ValidatorOutcome outcome, std::ostream* os) { *os << to_string(outcome); }
}  // namespace zr::procedure::schema

namespace zr::measurements {
namespace {

using procedure::schema::MeasurementSpec;
using procedure::schema::PhaseDefinition;
using procedure::schema::ValidatorExpectedValue;
using procedure::schema::ValidatorOutcome;

// In the case tables an absent preset is written `{}` and is a different input from UNSET, though
// both let the operator judge: "<" 0 on 10 with a preset of UNSET still ends as FAIL.
constexpr auto PASS = ValidatorOutcome::Pass;
constexpr auto FAIL = ValidatorOutcome::Fail;
constexpr auto UNSET = ValidatorOutcome::Unset;

using test::json;
using test::json_text;
using test::read_json;

// Gives a present expected value even for the text "null", which is how the tables tell "expected
// null" from "no expected value". Unreadable text is reported and then stands as the default,
// which is null too.
ValidatorExpectedValue expected_value(std::string_view text) {
  auto e = read_json<ValidatorExpectedValue>(text);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so compile
  // only in void functions. The same holds for the other helpers that return something.
  EXPECT_TRUE(e.has_value()) << text;
  return e ? std::move(*e) : ValidatorExpectedValue{};
}

// The JSON a validator judges for a tagged measurement value.
doc::Node judged(std::string_view tagged) {
  // The tag decides the kind before any judging: {"Numeric": null} reads as a NaN, while "Null"
  // reads as null, and the two get different verdicts against an expected null.
  auto v = parse_measurement_value(tagged);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // result that holds a value.
  EXPECT_TRUE(v.has_value()) << tagged << ": " << v.error();
  Measurement m;
  // After a failed parse the measurement keeps its default value and the row is still judged, so
  // one bad text can produce two failures.
  if (v) m.value = std::move(*v);
  // The production conversion is used instead of a node built from the text, so the tables also
  // cover its special cases: a multi-dimensional value becomes null and a NaN stays a float.
  return measurement_value_to_json(m);
}

// Builds a phase from a JSON array of declarations. Only `measurements` is filled and the rest of
// the phase keeps its defaults. The array order matters, since the first declaration with a given
// key is the one used.
PhaseDefinition phase(std::string_view declarations) {
  PhaseDefinition p;
  serde::Ctx c(doc::Format::Json);
  auto list = serde::read_list<MeasurementSpec>(c, json(declarations), MeasurementSpec::read_json);
  EXPECT_TRUE(list.has_value()) << declarations << ": " << list.error().to_string();
  if (list) p.measurements = std::move(*list);
  return p;
}

// Reads measurements from the array form in which they are returned, before any completion or
// judging, so outcomes found in the text are carried presets. Unreadable text gives an empty list
// after the failure is recorded.
std::vector<Measurement> returned(std::string_view text) {
  auto list = parse_measurements(text);
  EXPECT_TRUE(list.has_value()) << text << ": " << list.error();
  return list ? std::move(*list) : std::vector<Measurement>{};
}

// A list of records as measured results write it: null when absent.
template <class T>
std::string json_text(const std::optional<std::vector<T>>& list) {
  // An absent list and an empty one must print differently, "null" against "[]", because the
  // evaluation turns an empty list into an absent one when a declaration exists and leaves it
  // empty otherwise.
  if (!list) return "null";
  doc::JsonWriter w;
  w.begin_array();
  for (const auto& item : *list) item.write_json(w);
  w.end_array();
  return std::move(w).take();
}

// One validator against one measured value. `expected` and `op` of nullopt
// leave the field out; `value` is the tagged form of the measured value.
TEST(EvaluateSingleValidator, OperatorTable) {
  // One row is one call of evaluate_single_validator(). `expected` is JSON text, so a string
  // operand carries its own quotes: 5 is a number and "\"5\"" a text, and ">" against a text ends
  // UNSET while "==" between a text and a number ends FAIL.
  struct Case {
    std::optional<std::string> op;
    std::optional<std::string> expected;
    std::string value;
    // Stored as the validator's outcome before the call. PASS and FAIL come back unchanged even
    // where the operator would say otherwise: "<" 0 on 10 with a preset PASS stays PASS.
    std::optional<ValidatorOutcome> preset;
    ValidatorOutcome result;
  } cases[] = {
      // Ordering operators: numbers compared as doubles, a one-element array
      // stands for its element.
      {"<=", "5", R"({"Numeric": 5})", {}, PASS},
      {"<=", "[5]", R"({"Numeric": 5})", {}, PASS},
      {"<=", "[5, 6]", R"({"Numeric": 5})", {}, UNSET},
      {"<=", "4", R"({"Numeric": 5})", {}, FAIL},
      {"<", "10", R"({"Numeric": 5})", {}, PASS},
      {"<", "5", R"({"Numeric": 5})", {}, FAIL},
      {">", "3", R"({"Numeric": 5})", {}, PASS},
      {">", "5", R"({"Numeric": 5})", {}, FAIL},
      {">=", "5", R"({"Numeric": 5})", {}, PASS},
      {">=", "5.5", R"({"Numeric": 5})", {}, FAIL},
      {">", "[3]", R"({"Numeric": 5})", {}, PASS},
      {">", "\"3\"", R"({"Numeric": 5})", {}, UNSET},
      {">", "[\"3\"]", R"({"Numeric": 5})", {}, UNSET},
      {">", "3", R"({"String": "5"})", {}, UNSET},
      {">", "3", R"({"Array": [5]})", {}, UNSET},
      {">", "0", R"({"Boolean": true})", {}, UNSET},
      {"<", "10", R"({"Object": {"Numeric": 7}})", {}, PASS},
      {"<", "1", R"({"Numeric": null})", {}, FAIL},  // the written form of NaN
      // Equality: same JSON type and deeply equal.
      {"==", "5", R"({"String": "5"})", {}, FAIL},
      {"==", "\"5\"", R"({"String": "5"})", {}, PASS},
      {"==", "true", R"({"Boolean": true})", {}, PASS},
      {"==", "\"true\"", R"({"Boolean": true})", {}, FAIL},
      {"==", "null", R"("Null")", {}, PASS},
      {"==", "null", R"({"Numeric": null})", {}, FAIL},  // a NaN equals nothing
      {"==", "null", R"({"Object": {"Null": 5}})", {}, PASS},
      {"==", "[\"a\"]", R"({"String": "a"})", {}, PASS},
      {"==", R"({"b": [1, 2], "a": 1})", R"({"Object": {"a": 1, "b": [1, 2]}})", {}, PASS},
      {"==", R"({"a": 1})", R"({"Object": {"a": 1, "b": 2}})", {}, FAIL},
      {"!=", "4", R"({"Numeric": 5})", {}, PASS},
      {"!=", "5", R"({"Numeric": 5})", {}, FAIL},
      // Numbers compare by value inside equality, whatever their kind.
      {"==", "[1, 2]", R"({"Array": [1, 2]})", {}, PASS},
      {"!=", "[1, 2]", R"({"Array": [1, 2]})", {}, FAIL},
      {"==", "[1, 2]", R"({"Array": [1, 3]})", {}, FAIL},
      {"==", "7", R"({"Object": {"Numeric": 7}})", {}, PASS},
      {"==", R"({"a": 1.0})", R"({"Object": {"a": 1}})", {}, PASS},
      {"in", "[2, \"x\"]", R"({"Numeric": 2})", {}, PASS},
      // A one-element expected array is not unwrapped for an array value.
      {"==", "[1.5]", R"({"Array": [1.5]})", {}, PASS},
      {"!=", "[1.5]", R"({"Array": [1.5]})", {}, FAIL},
      {"==", "1.5", R"({"Array": [1.5]})", {}, FAIL},
      {"==", "[1.5]", R"({"Numeric": 1.5})", {}, PASS},
      // Membership uses the whole expected array.
      {"in", "[1, 2, 3]", R"({"Numeric": 2})", {}, PASS},
      {"in", "[1, 3]", R"({"Numeric": 2})", {}, FAIL},
      {"in", "[]", R"({"Numeric": 2})", {}, FAIL},
      {"in", "\"abc\"", R"({"String": "a"})", {}, UNSET},
      {"in", "[[1, 2], [3]]", R"({"Array": [1, 2]})", {}, PASS},
      {"in", "[2]", R"({"Numeric": 2})", {}, PASS},
      {"in", R"([{"a": 1}])", R"({"Object": {"a": 1}})", {}, PASS},
      {"not in", "[]", R"({"Numeric": 2})", {}, PASS},
      {"not in", "[1, 2]", R"({"Numeric": 2})", {}, FAIL},
      {"not in", "[\"a\"]", R"({"String": "b"})", {}, PASS},
      {"not in", "2", R"({"Numeric": 2})", {}, UNSET},
      // Patterns: unanchored search; UNSET unless both are texts and the
      // pattern compiles.
      {"matches", "\"^[A-Za-z]{2}[0-9]+$\"", R"({"String": "AB123"})", {}, PASS},
      {"matches", "\"^[A-Za-z]{2}[0-9]+$\"", R"({"String": "xAB123"})", {}, FAIL},
      {"matches", "\"B1\"", R"({"String": "AB123"})", {}, PASS},
      {"matches", "\"b1\"", R"({"String": "AB123"})", {}, FAIL},
      {"matches", "[\"^A\"]", R"({"String": "AB"})", {}, PASS},
      {"matches", "\"(\"", R"({"String": "("})", {}, UNSET},
      {"matches", "\"5\"", R"({"Numeric": 5})", {}, UNSET},
      {"matches", "5", R"({"String": "5"})", {}, UNSET},
      {"matches", "\"\"", R"({"String": ""})", {}, PASS},
      // A multi-dimensional value is judged as null.
      {"!=", "0", R"({"MultiDimensional": {"x_axis": {}, "y_axis": []}})", {}, PASS},
      {"==", "0", R"({"MultiDimensional": {"x_axis": {}, "y_axis": []}})", {}, FAIL},
      {"<", "0", R"({"MultiDimensional": {"x_axis": {}, "y_axis": []}})", {}, UNSET},
      // Presets, and what cannot be judged.
      {"<", "0", R"({"Numeric": 10})", PASS, PASS},
      {"<", "100", R"({"Numeric": 10})", FAIL, FAIL},
      {"<", "0", R"({"Numeric": 10})", UNSET, FAIL},
      {{}, "5", R"({"Numeric": 5})", {}, UNSET},
      {"==", {}, R"({"Numeric": 5})", {}, UNSET},
      {{}, {}, R"({"Numeric": 5})", PASS, PASS},
      // Operators are exact texts.
      {"=", "5", R"({"Numeric": 5})", {}, UNSET},
      {"eq", "5", R"({"Numeric": 5})", {}, UNSET},
      {" ==", "5", R"({"Numeric": 5})", {}, UNSET},
      {"<= ", "5", R"({"Numeric": 5})", {}, UNSET},
      {"IN", "[5]", R"({"Numeric": 5})", {}, UNSET},
      {"not  in", "[]", R"({"Numeric": 5})", {}, UNSET},
      {"Matches", "\"5\"", R"({"String": "5"})", {}, UNSET},
      {"", "5", R"({"Numeric": 5})", {}, UNSET},
  };
  // A new validator is built for each row, so no outcome or expected value reaches the next one.
  // EXPECT lets the remaining rows run after a mismatch, and the message names the row by its
  // operator, expected text and value.
  for (const auto& c : cases) {
    ValidatorSpec v;
    v.operator_ = c.op;
    // Skipping the assignment leaves the field absent, which gives UNSET. The text "null" sets it:
    // "==" with "null" passes on a null value, while "==" without an expected value is not judged.
    if (c.expected) v.expected_value = expected_value(*c.expected);
    v.outcome = c.preset;
    EXPECT_EQ(evaluate_single_validator(v, judged(c.value)), c.result)
        << "'" << c.op.value_or("(none)") << "' " << c.expected.value_or("(none)") << " on " << c.value;
  }
}

// NaN fails every ordering comparison, measured or expected, also through a
// one-element array, and equals nothing, itself and null included. An
// infinite reading fails every ordering comparison and equals only the
// infinity of its sign; an infinite limit of an ordering is not judged.
TEST(EvaluateSingleValidator, NanAndInfinity) {
  // Both special values come from numeric_limits and go into the rows as doubles, as the JSON
  // texts of the table above cannot spell an infinity.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Here `{}` for `expected` is a present null, not a missing field: "==" against it gives FAIL
  // for NaN, where a missing expected value would give UNSET. `{std::vector<double>{5.0}}` is the
  // one-element array form, which the ordering operators unwrap to 5.
  struct Case {
    const char* op;
    ValidatorExpectedValue expected;
    double value;
    ValidatorOutcome result;
  } cases[] = {
      {"<", {5.0}, nan, FAIL},
      {"<=", {5.0}, nan, FAIL},
      {">", {5.0}, nan, FAIL},
      {">=", {5.0}, nan, FAIL},
      {"<", {std::vector<double>{5.0}}, nan, FAIL},
      {">", {std::string("3")}, nan, UNSET},
      {"==", {5.0}, nan, FAIL},
      {"!=", {5.0}, nan, PASS},
      {"==", {}, nan, FAIL},
      {"!=", {}, nan, PASS},
      {"in", {std::vector<double>{1.0, 5.0}}, nan, FAIL},
      {"matches", {std::string(".*")}, nan, UNSET},
      {"<", {nan}, 5.0, FAIL},
      {"<=", {nan}, 5.0, FAIL},
      {">", {nan}, 5.0, FAIL},
      {">=", {nan}, 5.0, FAIL},
      {">=", {std::vector<double>{nan}}, 5.0, FAIL},
      {"==", {nan}, 5.0, FAIL},
      {"!=", {nan}, 5.0, PASS},
      {"<=", {nan}, nan, FAIL},
      {"==", {nan}, nan, FAIL},
      {"!=", {nan}, nan, PASS},
      {"==", {inf}, nan, FAIL},
      {"<", {5.0}, inf, FAIL},
      {">", {5.0}, -inf, FAIL},
      {"<=", {5.0}, -inf, FAIL},
      {"==", {}, inf, FAIL},
      {"==", {inf}, inf, PASS},
      {"==", {inf}, -inf, FAIL},
      {"!=", {inf}, -inf, PASS},
      {"in", {std::vector<double>{1.0, inf}}, inf, PASS},
      {"!=", {5.0}, inf, PASS},
      {"<", {inf}, 5.0, UNSET},
      {">", {-inf}, 5.0, UNSET},
      {"<", {5.0}, 4.0, PASS},
  };
  for (const auto& c : cases) {
    ValidatorSpec v;
    v.operator_ = c.op;
    // Assigned without a condition, so the operator judges every row of this table and an UNSET
    // result comes from the operands: a text operand for ">" or "matches", or an infinite limit.
    v.expected_value = c.expected;
    Measurement m;
    // The double is stored as it is and stays a float when converted. Were a NaN turned into null
    // on the way, "==" against null would pass and "<" 5 would be UNSET instead of FAIL.
    m.value = MeasurementValue::numeric(c.value);
    EXPECT_EQ(evaluate_single_validator(v, measurement_value_to_json(m)), c.result)
        << c.value << " " << c.op << " " << json_text(c.expected);
  }
}

// The case that matters: a broken sensor's NaN (sent as null) against its
// declared limits fails the measurement, and an aggregation of NaN fails.
TEST(AutoEvaluate, NanFailsItsLimits) {
  // Two limits that together form a range. NaN lies on neither side of a limit, so both validators
  // have to fail, not just one of them.
  PhaseDefinition p = phase(R"([{"key": "v", "name": "V", "validators": [
    {"operator": ">=", "expected_value": 3.1}, {"operator": "<=", "expected_value": 3.5}]}])");
  // {"Numeric": null} is the written form of a NaN reading. The measurement carries no validators
  // of its own, so both verdicts checked below belong to limits taken from the declaration.
  auto out = auto_evaluate_measurements(returned(R"([{"name": "v", "value": {"Numeric": null}, "timestamp": "t"}])"), p);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(json_text(out[0].validators),
            R"([{"outcome":"FAIL","operator":">=","expected_value":3.1},{"outcome":"FAIL","operator":"<=","expected_value":3.5}])");
  // FAIL matters more than "not PASS" here: UNSET outcomes count as passing, so limits left
  // unjudged on a NaN would let the measurement through.
  EXPECT_FALSE(check_all_measurements_pass(out));

  // The aggregation is read with the value 1 and overwritten with NaN in memory. With the 1 left
  // in place, 1 < 2 would pass, so the FAIL below comes from the NaN alone.
  auto in = returned(R"([{"name": "free", "value": "Null", "timestamp": "t", "aggregations": [
    {"type": "mean", "value": 1, "validators": [{"operator": "<", "expected_value": 2}]}]}])");
  (*in[0].aggregations)[0].value = procedure::schema::AggregationValue{std::numeric_limits<double>::quiet_NaN()};
  // The default phase declares nothing, which shows that carried aggregations are judged without
  // any declaration.
  out = auto_evaluate_measurements(std::move(in), PhaseDefinition{});
  EXPECT_EQ((*out[0].aggregations)[0].outcome, FAIL);
  EXPECT_FALSE(check_all_measurements_pass(out));
}

// Numbers of different kinds are equal only when their exact values are, so a conversion of the
// integer to double before comparing would be wrong.
TEST(JsonEqual, NumbersByExactValue) {
  // 9007199254740993 is 2^53 + 1, which as a double would round to 2^53 and look equal to the
  // float beside it. 18446744073709551615 is 2^64 - 1 and would round up to 2^64 in the same way.
  // -2^63 is a power of two that a double holds exactly, so that pair is equal.
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  } cases[] = {
      {"5", "5.0", true},
      {"-1", "-1.0", true},
      {"0", "-0.0", true},
      {"5", "5.5", false},
      {"9007199254740993", "9007199254740992.0", false},  // no rounding through double
      {"18446744073709551615", "18446744073709551616.0", false},
      {"-9223372036854775808", "-9223372036854775808.0", true},
      {"[1, [2, {\"a\": 3}]]", "[1.0, [2.0, {\"a\": 3.0}]]", true},
      {"[1, 2]", "[1, 2, 3]", false},
      {"null", "0", false},
      {"true", "1", false},
      {"\"1\"", "1", false},
      {"{}", "[]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_equal(json(c.a), json(c.b)), c.equal) << c.a << " vs " << c.b;
    // The swapped call checks symmetry: integer against float and float against integer must
    // agree, as must a shorter array against a longer one.
    EXPECT_EQ(json_equal(json(c.b), json(c.a)), c.equal) << c.b << " vs " << c.a;
  }
  // Objects built in memory in another key order are still equal.
  doc::Node x = doc::Node::map();
  // The node is built by hand to put "b" before "a", with integers as values. Comparing entries by
  // position would set b against a and report a difference.
  x.add("b", doc::Node::u64(2)).add("a", doc::Node::u64(1));
  EXPECT_TRUE(json_equal(x, json(R"({"a": 1, "b": 2})")));
  // Both objects have two entries and agree on "a", so only looking up each key can find that "b"
  // has no partner.
  EXPECT_FALSE(json_equal(x, json(R"({"a": 1, "c": 2})")));
}

// A pattern that a backtracking engine needs exponential time for, on a
// text of several MiB: the search stays linear and gives its verdict.
TEST(EvaluateSingleValidator, HugeTextAgainstMatchesStaysLinear) {
  // 4 << 20 is 4194304 bytes of 'a'. The '!' added next keeps "(a+)+$" from matching, as `$` needs
  // the end of the text right after an 'a', so the search must rule out every start before it can
  // say FAIL.
  std::string text(4 << 20, 'a');
  text += '!';
  ValidatorSpec v;
  v.operator_ = "matches";
  // The raw string holds JSON, quotes included, because the helper parses its argument. The text
  // under test goes straight into a node and needs no parsing.
  v.expected_value = expected_value(R"("(a+)+$")");
  // FAIL is a real verdict, "searched and not found"; a search given up halfway could not claim
  // it. No time limit is asserted, so exponential work would show as a test that does not finish.
  EXPECT_EQ(evaluate_single_validator(v, doc::Node::string(text)), FAIL);
  // The only match sits in the last two bytes, so PASS shows that the whole text is searched and
  // not just a leading part of it.
  v.expected_value = expected_value(R"("a!$")");
  EXPECT_EQ(evaluate_single_validator(v, doc::Node::string(text)), PASS);
  v.expected_value = expected_value(R"("(x+x+)+y")");
  // A text of 1 << 20 'x' without a 'y' lets nested repetition split the run in a great many ways
  // before failing, which makes it a second hard shape for backtracking.
  EXPECT_EQ(evaluate_single_validator(v, doc::Node::string(std::string(1 << 20, 'x'))), FAIL);
}

// Calls the comparison and pattern functions directly, where "not judged" is nullopt and stays
// distinct from false. Through a validator the same results appear as UNSET and FAIL.
TEST(CompareNumeric, OperandForms) {
  EXPECT_EQ(compare_numeric(json("2"), json("3"), NumericOrder::Less), true);
  EXPECT_EQ(compare_numeric(json("3"), json("[3]"), NumericOrder::LessOrEqual), true);
  EXPECT_EQ(compare_numeric(json("3"), json("[3]"), NumericOrder::Greater), false);
  // Only one level is unwrapped: [[3]] gives [3], which is still an array and not a number, so
  // nothing is compared.
  EXPECT_EQ(compare_numeric(json("3"), json("[[3]]"), NumericOrder::Less), std::nullopt);
  // Unwrapping applies to the expected side alone. A measured [3] remains an array, although the
  // same form is accepted as a limit two lines above.
  EXPECT_EQ(compare_numeric(json("[3]"), json("3"), NumericOrder::GreaterOrEqual), std::nullopt);
  // The operands have different integer kinds. As doubles, -1 is below about 1.8e19; taken as an
  // unsigned 64-bit integer, -1 would equal the limit and "<" would be false.
  EXPECT_EQ(compare_numeric(json("-1"), json("18446744073709551615"), NumericOrder::Less), true);
  EXPECT_EQ(check_regex_match(json("\"abc\""), json("[\"b\"]")), true);
  // With two elements there is no single pattern to stand for the array, so the result is nullopt
  // even though "b" alone would match.
  EXPECT_EQ(check_regex_match(json("\"abc\""), json("[\"b\", \"c\"]")), std::nullopt);
}

// Follows two measurements of one name through completion, merging and judging against a
// declaration that has a neighbour before it and a duplicate key after it.
TEST(AutoEvaluate, DeclarationCompletesAndMergesValidators) {
  PhaseDefinition p = phase(R"([
    {"key": "other", "name": "Other", "unit": "X"},
    {"key": "v", "name": "V", "unit": "V", "description": "declared",
     "validators": [{"operator": "<=", "expected_value": 5}, {"operator": ">=", "expected_value": 0},
                    {"operator": "==", "expected_value": 1}]},
    {"key": "v", "name": "V again", "unit": "never used"}])");
  // The preset FAIL on ">=" makes the merge visible: 5 >= 0 would pass if judged, so FAIL beside
  // the declared limit 0 must be the carried outcome. The carried limit 100 is dropped. Likewise 5
  // != 4 would pass, but the last "!=" lends its FAIL to the one appended before it.
  auto out = auto_evaluate_measurements(returned(R"([
    {"name": "v", "value": {"Numeric": 5}, "timestamp": "t", "description": "mine",
     "validators": [{"operator": ">=", "expected_value": 100, "outcome": "FAIL"},
                    {"operator": "!=", "expected_value": 4},
                    {"operator": "!=", "outcome": "FAIL"}]},
    {"name": "v", "value": {"Numeric": -1}, "timestamp": "t2"}])"), p);
  // ASSERT, because the checks below index the list and would read past its end if a measurement
  // were lost.
  ASSERT_EQ(out.size(), 2u);
  // A carried validator lends its outcome to the declared one with the same
  // operator; one without a match is appended (and a later one with the same
  // operator then merges into it).
  EXPECT_EQ(json_text(out[0]),
            R"({"name":"v","value":{"Numeric":5.0},"unit":"V","timestamp":"t","validators":[)"
            R"({"outcome":"PASS","operator":"<=","expected_value":5.0},)"
            R"({"outcome":"FAIL","operator":">=","expected_value":0.0},)"
            R"({"outcome":"FAIL","operator":"==","expected_value":1.0},)"
            R"({"outcome":"FAIL","operator":"!=","expected_value":4.0}],)"
            R"("aggregations":null,"description":"mine"})");
  // The second measurement of the same name is completed from the same
  // declaration.
  EXPECT_EQ(json_text(out[1]),
            R"({"name":"v","value":{"Numeric":-1.0},"unit":"V","timestamp":"t2","validators":[)"
            R"({"outcome":"PASS","operator":"<=","expected_value":5.0},)"
            R"({"outcome":"FAIL","operator":">=","expected_value":0.0},)"
            R"({"outcome":"FAIL","operator":"==","expected_value":1.0}],)"
            R"("aggregations":null,"description":"declared"})");
}

// Lookup is by a declaration's key, not its name, and what happens to empty lists depends on
// whether a declaration was found.
TEST(AutoEvaluate, WithoutDeclarationOnlyWhatItCarries) {
  // The key is "voltage" and the display name "Voltage". The measurement called "Voltage" matches
  // only the latter, so it gets neither the unit nor the limit "<" 0, which 5 would fail.
  PhaseDefinition p = phase(R"([{"key": "voltage", "name": "Voltage", "unit": "V",
                                  "validators": [{"operator": "<", "expected_value": 0}]},
                                 {"key": "empty", "name": "Empty"}])");
  auto out = auto_evaluate_measurements(returned(R"([
    {"name": "Voltage", "value": {"Numeric": 5}, "timestamp": "t", "validators": [{"operator": ">", "expected_value": 1}]},
    {"name": "none", "value": "Null", "timestamp": "t", "validators": [], "aggregations": []},
    {"name": "empty", "value": "Null", "timestamp": "t", "validators": [], "aggregations": []}])"), p);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(json_text(out[0]),
            R"({"name":"Voltage","value":{"Numeric":5.0},"unit":null,"timestamp":"t",)"
            R"("validators":[{"outcome":"PASS","operator":">","expected_value":1.0}],"aggregations":null,"description":null})");
  // Without a declaration an empty list stays empty; with one it becomes absent.
  EXPECT_EQ(json_text(out[1].validators), "[]");
  EXPECT_EQ(json_text(out[1].aggregations), "[]");
  // The declaration "empty" has no validators or aggregations to add. The merge still runs because
  // the key matched, and its empty result is stored as absent.
  EXPECT_EQ(json_text(out[2].validators), "null");
  EXPECT_EQ(json_text(out[2].aggregations), "null");
  EXPECT_TRUE(auto_evaluate_measurements({}, p).empty());
}

// Aggregations merge by type. The result lists the declared types in declaration order and then
// the types only the measurement has, so "p95" comes last.
TEST(AutoEvaluate, AggregationMergeAndOutcomes) {
  // "min" and "std" have no measured partner on purpose: one declares just an outcome, the other a
  // value with a validator. "avg" declares a value that its measured partner lacks.
  PhaseDefinition p = phase(R"([{"key": "v", "name": "V", "aggregations": [
    {"type": "mean", "unit": "V", "validators": [{"operator": "<=", "expected_value": 5}, {"operator": ">=", "expected_value": 0}]},
    {"type": "max", "unit": "V", "validators": [{"operator": "<", "expected_value": 10}]},
    {"type": "min", "outcome": "PASS"},
    {"type": "std", "value": 0.5, "validators": [{"operator": "<", "expected_value": 1}]},
    {"type": "avg", "value": 1, "validators": [{"operator": "==", "expected_value": 1}]},
    {"type": "p50", "validators": [{"operator": "==", "expected_value": 2, "expression": "declared"}]}]}])");
  // Unlike a measurement's own validators, a carried aggregation validator replaces the declared
  // expected value: "<=" is judged against 3, not 5, and 4 fails it. Its expression replaces the
  // declared one as well.
  auto in = returned(R"([{"name": "v", "value": "Null", "timestamp": "t", "aggregations": [
    {"type": "mean", "value": 4, "validators": [{"operator": "<=", "expected_value": 3, "expression": "e"},
                                                {"operator": "!=", "expected_value": 4}]},
    {"type": "max", "value": 7, "unit": "mV"},
    {"type": "avg"},
    {"type": "p50", "value": 2, "validators": [{"operator": "==", "expression": "carried"}]},
    {"type": "p95", "value": 1, "validators": [{"operator": "==", "expected_value": 1}]}]}])");
  // A carried expected value of the Null kind does not replace the declared one.
  (*(*in[0].aggregations)[3].validators)[0].expected_value = ValidatorExpectedValue{};
  auto out = auto_evaluate_measurements(std::move(in), p);
  ASSERT_EQ(out.size(), 1u);
  // Outcomes are worked out anew. "mean" fails on 4 <= 3 and 4 != 4. "max" keeps its own unit "mV"
  // and 7 is compared with 10 without conversion. "min" loses its declared PASS, having nothing to
  // judge. "std" is judged with its declared 0.5. "avg" does not borrow the declared 1, so it has
  // validators without a value and fails, its validator left without an outcome.
  auto expected =
      R"([{"type":"mean","outcome":"FAIL","value":4.0,"unit":"V","validators":[)"
      R"({"outcome":"FAIL","operator":"<=","expected_value":3.0,"expression":"e"},)"
      R"({"outcome":"PASS","operator":">=","expected_value":0.0},)"
      R"({"outcome":"FAIL","operator":"!=","expected_value":4.0}]},)"
      R"({"type":"max","outcome":"PASS","value":7.0,"unit":"mV","validators":[{"outcome":"PASS","operator":"<","expected_value":10.0}]},)"
      R"({"type":"min","outcome":"UNSET"},)"
      R"({"type":"std","outcome":"PASS","value":0.5,"validators":[{"outcome":"PASS","operator":"<","expected_value":1.0}]},)"
      R"({"type":"avg","outcome":"FAIL","validators":[{"operator":"==","expected_value":1.0}]},)"
      R"({"type":"p50","outcome":"PASS","value":2.0,"validators":[{"outcome":"PASS","operator":"==","expected_value":2.0,"expression":"carried"}]},)"
      R"({"type":"p95","outcome":"PASS","value":1.0,"validators":[{"outcome":"PASS","operator":"==","expected_value":1.0}]}])";
  EXPECT_EQ(json_text(out[0].aggregations), expected);
}

// Shows how an aggregation's outcome follows from its value and validators alone, whatever outcome
// it arrived with.
TEST(AutoEvaluate, AggregationOutcomesWithoutDeclaration) {
  auto out = auto_evaluate_measurements(returned(R"([{"name": "free", "value": "Null", "timestamp": "t", "aggregations": [
    {"type": "no value", "validators": [{"operator": "<", "expected_value": 1}]},
    {"type": "no value, unset", "validators": [{"outcome": "UNSET", "operator": "<", "expected_value": 1}]},
    {"type": "no validators", "outcome": "PASS", "value": 1},
    {"type": "empty validators", "outcome": "FAIL", "value": 1, "validators": []},
    {"type": "unjudgeable", "value": "text", "validators": [{"operator": "<", "expected_value": 1}]},
    {"type": "object", "value": {"k": 1}, "validators": [{"operator": "==", "expected_value": {"k": 1.0}}]}]}])"),
                                        PhaseDefinition{});
  // Validators without a value give FAIL, and those validators keep what they had, absent or
  // UNSET. Without validators, or with an empty list, the outcome is UNSET, so the carried PASS
  // and FAIL both vanish. "text" < 1 cannot be judged, and an UNSET validator does not stop the
  // aggregation from being PASS. {"k": 1} equals {"k": 1.0} by value.
  auto expected =
      R"([{"type":"no value","outcome":"FAIL","validators":[{"operator":"<","expected_value":1.0}]},)"
      R"({"type":"no value, unset","outcome":"FAIL","validators":[{"outcome":"UNSET","operator":"<","expected_value":1.0}]},)"
      R"({"type":"no validators","outcome":"UNSET","value":1.0},)"
      R"({"type":"empty validators","outcome":"UNSET","value":1.0,"validators":[]},)"
      R"({"type":"unjudgeable","outcome":"PASS","value":"text","validators":[{"outcome":"UNSET","operator":"<","expected_value":1.0}]},)"
      R"({"type":"object","outcome":"PASS","value":{"k":1},"validators":[{"outcome":"PASS","operator":"==","expected_value":{"k":1.0}}]}])";
  EXPECT_EQ(json_text(out[0].aggregations), expected);
}

// Takes a multi-dimensional value that arrives wrapped in an Object through the upgrade, the
// pairing of its axes and the judging of each axis's data.
TEST(AutoEvaluate, MultiDimensionalUpgradeAxesAndPairing) {
  // The measurement's own validator "!=" 0 is judged against null, the form a multi-dimensional
  // value takes, and passes. Axis validators see the data array instead: [1, 2] is one element of
  // [[1, 2]], so "in" passes.
  PhaseDefinition p = phase(R"([{"key": "iv", "name": "IV", "title": "Curve",
    "validators": [{"operator": "!=", "expected_value": 0}],
    "x_axis": {"key": "time", "unit": "s", "validators": [{"operator": "==", "expected_value": [0, 1, 2]}]},
    "y_axis": [{"key": "a", "unit": "A", "validators": [{"operator": "<", "expected_value": 10}]},
               {"key": "b", "legend": "Bee", "unit": "B",
                "validators": [{"operator": "in", "expected_value": [[1, 2]]}],
                "aggregations": [{"type": "max", "validators": [{"operator": "<", "expected_value": 3}]}]}]}])");
  // The measured y axes come in another order than the declared ones, and there is one more of
  // them. The measured "max" brings the value 2 and the declaration its limit 3, so that verdict
  // needs both sides.
  auto out = auto_evaluate_measurements(returned(R"([{"name": "iv", "timestamp": "t", "value": {"Object": {"MultiDimensional": {
    "x_axis": {"data": [0, 1, 2]},
    "y_axis": [{"key": "b", "data": [1, 2], "aggregations": [{"type": "max", "value": 2}]},
               {"legend": "Whatever"},
               {"data": [6]}]}}}}])"), p);
  ASSERT_EQ(out.size(), 1u);
  // ASSERT guards the std::get further down, which throws if the Object was not turned into a
  // multi-dimensional record.
  ASSERT_EQ(out[0].value.kind(), MeasurementValue::Kind::MultiDimensional);
  EXPECT_EQ(json_text(out[0].validators), R"([{"outcome":"PASS","operator":"!=","expected_value":0.0}])");
  // The measured B pairs with the declared B by key, the measured axis
  // without key with the declared A by position (it has no data, so nothing
  // is judged); the third finds no partner and stays as it was.
  EXPECT_EQ(json_text(out[0].value),
            R"({"MultiDimensional":{)"
            R"("x_axis":{"data":[0.0,1.0,2.0],"unit":"s","legend":"Time","key":"time",)"
            R"("validators":[{"outcome":"PASS","operator":"==","expected_value":[0.0,1.0,2.0]}]},)"
            R"("y_axis":[)"
            R"({"data":[1.0,2.0],"unit":"B","legend":"Bee","key":"b",)"
            R"("aggregations":[{"type":"max","outcome":"PASS","value":2.0,"validators":[{"outcome":"PASS","operator":"<","expected_value":3.0}]}],)"
            R"("validators":[{"outcome":"PASS","operator":"in","expected_value":[[1,2]]}]},)"
            R"({"unit":"A","legend":"Whatever","key":"a","validators":[{"operator":"<","expected_value":10.0}]},)"
            R"({"data":[6.0]}],)"
            R"("title":"Curve"}})");
  const auto& md = std::get<MultiDimensionalSpec>(out[0].value.value);
  EXPECT_EQ(md.y_axis[1].key, "a");  // filled from the declaration; written as stored
  EXPECT_FALSE(md.y_axis[2].key.has_value());
  EXPECT_FALSE(md.y_axis[2].unit.has_value());
}

// Pairing runs in two passes, and the key pass must finish first. By position alone the first
// measured axis would take "a", leaving the fifth, which names "a", without its declaration.
TEST(AutoEvaluate, YAxisPairingByKeyThenPosition) {
  // The units number the declared axes 1 to 4, so the unit found on a measured axis tells which
  // declaration completed it. The second axis has only a legend and the fourth neither key nor
  // legend.
  PhaseDefinition p = phase(R"([{"key": "m", "name": "M", "y_axis": [
    {"key": "a", "unit": "1"}, {"legend": "Out B", "unit": "2"}, {"key": "c", "unit": "3"}, {"unit": "4"}]}])");
  // By key, the measured axes at index 1, 2 and 4 take units 3, 2 and 1; "Out B" and "out-b" meet
  // because both reduce to out_b. Declaration 4 is then the only free one and goes to index 0. Six
  // measured axes against four declared leave "zzz" and the last one with nothing.
  auto out = auto_evaluate_measurements(returned(R"([{"name": "m", "timestamp": "t", "value": {"MultiDimensional": {
    "x_axis": {}, "y_axis": [{}, {"key": "c"}, {"legend": "out-b"}, {"key": "zzz"}, {"key": "a"}, {}]}}}])"), p);
  const auto& y = std::get<MultiDimensionalSpec>(out[0].value.value).y_axis;
  ASSERT_EQ(y.size(), 6u);
  // Optional elements keep an axis without a partner, whose unit stays absent, apart from one
  // completed with some text.
  std::vector<std::optional<std::string>> units;
  for (const auto& axis : y) units.push_back(axis.unit);
  EXPECT_EQ(units, (std::vector<std::optional<std::string>>{"4", "3", "2", std::nullopt, "1", std::nullopt}))
      << "by key: c, out_b, a; then by position: the first measured without partner takes the lowest free declared";
}

// A series holding a point that is not finite meets none of its limits:
// the axis's validators and its aggregations' fail, whatever the reported
// value; a preset verdict stays, and a series of finite points is judged.
TEST(AutoEvaluate, ASeriesWithANonFinitePointFailsItsLimits) {
  // Judged normally, both limits would hold for each series below: a two-point array differs from
  // [], and the reported maximum -50 is at most -40. A FAIL can therefore come only from the
  // non-finite point. The "==" validator has no expected value and keeps its preset PASS.
  PhaseDefinition p = phase(R"([{"key": "s", "name": "S", "y_axis": [{"key": "amp",
    "validators": [{"operator": "!=", "expected_value": []}, {"operator": "==", "outcome": "PASS"}],
    "aggregations": [{"type": "max", "validators": [{"operator": "<=", "expected_value": -40}]}]}]}])");
  // The finite -45 is the control: the same phase and aggregation must pass with it, which shows
  // that the failures depend on the point and not on the setup.
  for (double point : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -45.0}) {
    SCOPED_TRACE(point);
    // The axis is assembled in memory so that the infinity reaches the evaluation as a double. Its
    // key "amp" pairs it with the declared axis that holds the limits.
    procedure::schema::AxisSpec amp;
    amp.key = "amp";
    amp.data = procedure::schema::AxisData{std::vector<double>{-50.0, point}};
    procedure::schema::AggregationSpec max;
    max.type = "max";
    // The reported maximum is finite in each round, so the aggregation's failure has to come from
    // the axis data and not from its own value.
    max.value = procedure::schema::AggregationValue{-50.0};
    amp.aggregations = std::vector{max};
    Measurement m;
    m.name = "s";
    // The x axis is left without data, so there is no length to compare the two-point series with,
    // and the finite round can pass as a whole.
    m.value = MeasurementValue::multi_dimensional(MultiDimensionalSpec{{}, {amp}, std::nullopt});
    auto out = auto_evaluate_measurements({m}, p);
    const auto& y = std::get<MultiDimensionalSpec>(out.at(0).value.value).y_axis.at(0);
    const bool finite = std::isfinite(point);
    EXPECT_EQ(y.validators->at(0).outcome, finite ? ValidatorOutcome::Pass : ValidatorOutcome::Fail);
    EXPECT_EQ(y.validators->at(1).outcome, ValidatorOutcome::Pass);
    EXPECT_EQ(y.aggregations->at(0).outcome, finite ? ValidatorOutcome::Pass : ValidatorOutcome::Fail);
    // The preset PASS cannot rescue the measurement: one FAIL among the axis's validators or its
    // aggregations' is enough.
    EXPECT_EQ(check_all_measurements_pass(out), finite);
  }
}

// An Object value is upgraded only if "MultiDimensional" is its single key and the content reads
// as a record; otherwise it stays an Object, even when the declaration has axes.
TEST(AutoEvaluate, ValuesThatStayObjects) {
  // Both declarations have a title but only "m" has an axis. That difference decides whether a
  // multi-dimensional value is completed at all, title included.
  PhaseDefinition p = phase(R"([{"key": "m", "name": "M", "title": "T", "x_axis": {"unit": "s"}},
                                 {"key": "plain", "name": "Plain", "title": "T"}])");
  auto out = auto_evaluate_measurements(returned(R"([
    {"name": "m", "timestamp": "t", "value": {"Object": {"MultiDimensional": {"x_axis": {}}}}},
    {"name": "m", "timestamp": "t", "value": {"Object": {"MultiDimensional": 5}}},
    {"name": "m", "timestamp": "t", "value": {"Object": {"MultiDimensional": {"x_axis": {}, "y_axis": []}, "other": 1}}},
    {"name": "m", "timestamp": "t", "value": {"Object": {"MultiDimensional": [{}, []]}}},
    {"name": "plain", "timestamp": "t", "value": {"MultiDimensional": {"x_axis": {}, "y_axis": []}}}])"), p);
  ASSERT_EQ(out.size(), 5u);
  // The content lacks "y_axis" and so does not read as a record. No error is raised, and the value
  // is written back exactly as it came.
  EXPECT_EQ(json_text(out[0].value), R"({"Object":{"MultiDimensional":{"x_axis":{}}}})");
  EXPECT_EQ(json_text(out[1].value), R"({"Object":{"MultiDimensional":5}})");
  // The content would read on its own, but the second key "other" would be lost in an upgrade, so
  // the whole object is kept.
  EXPECT_EQ(out[2].value.kind(), MeasurementValue::Kind::Object);
  // The array form reads too; the declaration with an axis fills the title.
  EXPECT_EQ(json_text(out[3].value), R"({"MultiDimensional":{"x_axis":{"unit":"s"},"y_axis":[],"title":"T"}})");
  // A declaration without axes leaves a multi-dimensional value alone.
  EXPECT_EQ(json_text(out[4].value), R"({"MultiDimensional":{"x_axis":{},"y_axis":[]}})");
}

// A failed validator anywhere fails, and so do an aggregation with
// validators and no value and a y series of another length than its x axis.
TEST(CheckAllMeasurementsPass, WhatFailsAMeasurement) {
  // Wraps a single object in an array, because the parser takes a list, so each row below shows
  // just its measurement.
  auto one = [](std::string_view text) { return returned("[" + std::string(text) + "]"); };
  // These lists are checked as parsed, without evaluation. An aggregation's own outcome is not
  // consulted: "FAIL" with a value and an unjudged validator passes, while validators without a
  // value fail. A record still wrapped in an Object is not searched, so the FAIL inside it does
  // not count. Lengths matter only when both axes have data: x of 2 against y of 1 fails, while
  // two texts against two numbers pass.
  struct Case {
    std::vector<Measurement> measurements;
    bool pass;
  } cases[] = {
      {{}, true},
      {one(R"({"name": "a", "value": "Null", "timestamp": "t", "validators": [{"outcome": "UNSET"}, {"outcome": "PASS"}, {}]})"), true},
      {one(R"({"name": "a", "value": "Null", "timestamp": "t", "validators": [{"outcome": "PASS"}, {"outcome": "FAIL"}]})"), false},
      {one(R"({"name": "a", "value": "Null", "timestamp": "t", "aggregations": [{"type": "x", "outcome": "FAIL", "validators": [{}]}]})"), false},
      {one(R"({"name": "a", "value": "Null", "timestamp": "t", "aggregations": [{"type": "x", "outcome": "FAIL", "value": 1, "validators": [{}]}]})"), true},
      {one(R"({"name": "a", "value": "Null", "timestamp": "t", "aggregations": [{"type": "x", "outcome": "FAIL", "validators": []}]})"), true},
      {one(R"({"name": "a", "value": "Null", "timestamp": "t", "aggregations": [{"type": "x", "validators": [{"outcome": "FAIL"}]}]})"), false},
      {one(R"({"name": "a", "timestamp": "t", "value": {"MultiDimensional": {"x_axis": {"aggregations": [{"type": "x", "validators": [{"outcome": "FAIL"}]}]}, "y_axis": []}}})"), false},
      {one(R"({"name": "a", "timestamp": "t", "value": {"MultiDimensional": {"x_axis": {}, "y_axis": [{}, {"validators": [{"outcome": "FAIL"}]}]}}})"), false},
      {one(R"({"name": "a", "timestamp": "t", "value": {"MultiDimensional": {"x_axis": {}, "y_axis": [{"aggregations": [{"type": "x", "validators": [{"outcome": "FAIL"}]}]}]}}})"), false},
      {one(R"({"name": "a", "timestamp": "t", "value": {"Object": {"MultiDimensional": {"x_axis": {"validators": [{"outcome": "FAIL"}]}, "y_axis": []}}}})"), true},
      {one(R"({"name": "a", "timestamp": "t", "value": {"MultiDimensional": {"x_axis": {"data": [1, 2]}, "y_axis": [{"data": [3, 4]}, {"data": [5]}]}}})"), false},
      {one(R"({"name": "a", "timestamp": "t", "value": {"MultiDimensional": {"x_axis": {"data": [1, 2]}, "y_axis": [{"data": ["a", "b"]}, {}]}}})"), true},
      {one(R"({"name": "a", "timestamp": "t", "value": {"MultiDimensional": {"x_axis": {}, "y_axis": [{"data": [3, 4]}]}}})"), true},
  };
  // The row's index, counted from zero, identifies a failing case in the message.
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(check_all_measurements_pass(cases[i].measurements), cases[i].pass) << "case " << i;
  // The first measurement passes and only the second fails, so a check that stopped at the first
  // one would wrongly give true.
  auto two = returned(R"([{"name": "a", "value": "Null", "timestamp": "t"},
                          {"name": "b", "value": "Null", "timestamp": "t", "validators": [{"outcome": "FAIL"}]}])");
  EXPECT_FALSE(check_all_measurements_pass(two));
}

}  // namespace
}  // namespace zr::measurements
