/*
 * Judges measurements against their declared specifications and tells whether a whole set passes.
 * auto_evaluate_measurements matches each measurement to its declaration, merges declared and
 * carried validators and aggregations, and records outcomes in place; check_all_measurements_pass
 * then only reads those outcomes, so it must run afterwards. Values and limits are turned into
 * document nodes first, so one set of comparison functions serves scalars, aggregations and axis
 * series. A verdict already carried as PASS or FAIL is kept, and a comparison that cannot be made
 * yields UNSET, which by itself does not fail a measurement.
 */
#include "measurements/evaluation.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include <re2/re2.h>

#include "measurements/record_readers.h"
#include "measurements/series_lengths.h"
#include "procedure/schema/pattern.h"

namespace zr::measurements {
namespace {

using procedure::schema::AggregationValue;
using procedure::schema::AxisData;
using procedure::schema::AxisSpec;
using procedure::schema::MeasurementSpec;
using procedure::schema::ValidatorExpectedValue;
using procedure::schema::ValidatorOutcome;

using Validators = std::vector<ValidatorSpec>;
using Aggregations = std::vector<AggregationSpec>;

// A number as it is judged: as measured, non-finite ones included.
doc::Node json_number(double v) { return doc::Node::f64(v); }

// Entries keep the object's own order, which is why maps_equal cannot rely on sorted keys.
doc::Node json_object(const JsonObject& object) {
  doc::Node out = doc::Node::map();
  out.entries.reserve(object.size());
  for (const auto& [k, v] : object) out.add(k, v.node);
  return out;
}

// An integer node's value; JSON readers hold non-negative integers as UInt.
__int128 integer_value(const doc::Node& n) {
  // 128 bits hold both the signed and the unsigned 64-bit range, so -1 and 18446744073709551615
  // stay different when an Int meets a UInt.
  return n.kind == doc::Kind::UInt ? static_cast<__int128>(n.u) : static_cast<__int128>(n.i);
}

// Exact: a float equals an integer only when it is integral and the same
// value, with no rounding through double on either side.
bool float_equals_integer(double f, const doc::Node& integer) {
  // NaN and infinities stop here, as does a fraction: 3.5 equals no integer, while 3.0 goes on to
  // be compared as 3.
  if (!std::isfinite(f) || std::trunc(f) != f) return false;
  // The bounds are -2^63, included, and 2^64, excluded: the span that signed and unsigned 64-bit
  // integers cover together. A float outside it can equal no integer node, and the check keeps the
  // cast below within range.
  if (f < -9223372036854775808.0 || f >= 18446744073709551616.0) return false;
  return static_cast<__int128>(f) == integer_value(integer);
}

// Both nodes must already be numbers. Two floats compare as doubles, so NaN is unequal even to
// itself; a mixed pair is compared exactly, so integer 9007199254740993 differs from
// 9007199254740992.0, although converting it to double would make them equal.
bool numbers_equal(const doc::Node& a, const doc::Node& b) {
  if (a.kind == doc::Kind::Float && b.kind == doc::Kind::Float) return a.f == b.f;
  if (a.kind == doc::Kind::Float) return float_equals_integer(a.f, b);
  if (b.kind == doc::Kind::Float) return float_equals_integer(b.f, a);
  return integer_value(a) == integer_value(b);
}

// Key order does not matter: {a:1, b:2} equals {b:2, a:1}. The sizes are compared first, which
// lets the loops below index both maps with one counter.
bool maps_equal(const doc::Node& a, const doc::Node& b) {
  if (a.entries.size() != b.entries.size()) return false;
  // The common case of identical key order is settled without allocating or sorting; the scan
  // stops at the first key that differs.
  bool same_order = true;
  for (size_t i = 0; i < a.entries.size() && same_order; ++i)
    same_order = a.entries[i].first.text == b.entries[i].first.text;
  if (same_order) {
    for (size_t i = 0; i < a.entries.size(); ++i)
      if (!json_equal(a.entries[i].second, b.entries[i].second)) return false;
    return true;
  }
  // Objects built in memory need not be sorted: compare by key.
  using Entry = const doc::MapEntry*;
  // Sorts pointers rather than nodes, so nested values are not copied; the pointers are valid only
  // while both maps stay unchanged. The stable sort keeps repeated keys in their original relative
  // order, so those are compared pairwise in that order.
  auto sorted = [](const doc::Node& m) {
    std::vector<Entry> out;
    out.reserve(m.entries.size());
    for (const auto& e : m.entries) out.push_back(&e);
    std::stable_sort(out.begin(), out.end(), [](Entry x, Entry y) { return x->first.text < y->first.text; });
    return out;
  };
  std::vector<Entry> x = sorted(a);
  std::vector<Entry> y = sorted(b);
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i]->first.text != y[i]->first.text) return false;
    if (!json_equal(x[i]->second, y[i]->second)) return false;
  }
  return true;
}

// The operand of the comparison operators: a one-element expected array
// stands for its element, unless the value is an array itself.
const doc::Node& operand_for(const doc::Node& value, const doc::Node& expected) {
  // With value 5 and expected [5] the operand is 5; with value [5] it stays [5], so the two arrays
  // are compared as arrays. An expected array of two or more elements is never unwrapped. The
  // result refers into `expected`, which must outlive it.
  if (expected.kind == doc::Kind::Seq && expected.items.size() == 1 && value.kind != doc::Kind::Seq)
    return expected.items.front();
  return expected;
}

// An empty optional means the comparison could not be made, which is kept apart from a comparison
// that came out false.
ValidatorOutcome verdict(std::optional<bool> passed) {
  if (!passed) return ValidatorOutcome::Unset;
  return *passed ? ValidatorOutcome::Pass : ValidatorOutcome::Fail;
}

// An explicit UNSET counts the same as no outcome, so such a validator is judged again on a later
// pass.
bool needs_verdict(const ValidatorSpec& v) { return !v.outcome || *v.outcome == ValidatorOutcome::Unset; }

// Membership uses json_equal, so integer 2 is found in [1.0, 2.0]. An empty array contains
// nothing.
bool contains(const doc::Node& array, const doc::Node& value) {
  for (const auto& item : array.items)
    if (json_equal(item, value)) return true;
  return false;
}

// The declared validators with the carried ones merged in by operator: a
// match takes only the carried outcome (when it has one), the others are
// appended.
Validators merge_validators(const std::optional<Validators>& declared, const std::optional<Validators>& carried) {
  // Starts from a copy, so the declaration stays untouched and its validators keep their order at
  // the front.
  Validators work = declared ? *declared : Validators{};
  if (!carried) return work;
  for (const auto& v : *carried) {
    // On a match the declared limit stands even if the carried validator has another one: declared
    // "< 10" merged with carried "< 20, PASS" gives "< 10, PASS". That PASS is then final, because
    // judging skips validators with a verdict.
    auto match = std::find_if(work.begin(), work.end(), [&](const ValidatorSpec& w) { return w.operator_ == v.operator_; });
    if (match == work.end()) work.push_back(v);
    else if (v.outcome) match->outcome = v.outcome;
  }
  return work;
}

// Judges the validators that have no verdict yet; `value` is made only when
// one needs it.
template <class MakeValue>
void judge_validators(Validators& validators, MakeValue&& make_value) {
  std::optional<doc::Node> value;
  for (auto& v : validators) {
    if (!needs_verdict(v)) continue;
    // Built at most once and shared by the remaining validators, which matters for long series
    // that are copied into an array node.
    if (!value) value = make_value();
    v.outcome = evaluate_single_validator(v, *value);
  }
}

// A series with a point that is not a finite number (a broken sensor, an
// overflow): nothing computed over it can be trusted.
bool holds_non_finite(const AxisData& data) {
  // Text axes have no numeric points and are never treated as broken.
  if (data.kind() != AxisData::Kind::Numeric) return false;
  const auto& values = std::get<std::vector<double>>(data.values);
  return std::any_of(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
}

// Fails the validators that have no verdict yet.
void fail_unjudged(Validators& validators) {
  // Verdicts already carried, PASS included, are left alone.
  for (auto& v : validators)
    if (needs_verdict(v)) v.outcome = ValidatorOutcome::Fail;
}

// A declared aggregation's validators with the carried ones merged in by
// operator, taking outcome, expected value, expression and operator.
Validators merge_aggregation_validators(const Validators& declared, const Validators& carried) {
  // Unlike merge_validators, a carried expected value or expression replaces the declared one
  // here. Declared "< 10" with carried "< 8" is judged against 8; a missing or null carried limit
  // leaves 10 in place.
  Validators work = declared;
  for (const auto& v : carried) {
    auto match = std::find_if(work.begin(), work.end(), [&](const ValidatorSpec& w) { return w.operator_ == v.operator_; });
    if (match == work.end()) {
      work.push_back(v);
      continue;
    }
    if (v.outcome) match->outcome = v.outcome;
    if (v.expected_value && v.expected_value->kind() != ValidatorExpectedValue::Kind::Null)
      match->expected_value = v.expected_value;
    if (v.expression) match->expression = v.expression;
    match->operator_ = v.operator_;
  }
  return work;
}

// Aggregations are paired by type. The carried one takes the declared one's place in the list,
// bringing its own value, and falls back to the declared unit and validators where it has none;
// types that were not declared are appended.
Aggregations merge_aggregations(const std::optional<Aggregations>& declared, const std::optional<Aggregations>& carried) {
  Aggregations work = declared ? *declared : Aggregations{};
  if (!carried) return work;
  for (const auto& a : *carried) {
    auto match = std::find_if(work.begin(), work.end(), [&](const AggregationSpec& w) { return w.type == a.type; });
    if (match == work.end()) {
      work.push_back(a);
      continue;
    }
    // Works on a copy because the fallbacks are still read from `match`, which is overwritten only
    // at the end.
    AggregationSpec merged = a;
    if (!merged.unit) merged.unit = match->unit;
    if (!merged.validators) merged.validators = match->validators;
    else if (match->validators) merged.validators = merge_aggregation_validators(*match->validators, *a.validators);
    *match = std::move(merged);
  }
  return work;
}

// Only FAIL counts; UNSET validators and a missing list do not fail anything.
bool any_fail(const std::optional<Validators>& validators) {
  if (!validators) return false;
  return std::any_of(validators->begin(), validators->end(),
                     [](const ValidatorSpec& v) { return v.outcome == ValidatorOutcome::Fail; });
}

// Whether an aggregation fails its measurement: one of its validators
// failed, or it has validators and no value for them to judge.
bool aggregation_fails(const AggregationSpec& a) {
  // A validated aggregation that was never computed fails outright, even though its validators
  // themselves stay UNSET.
  if (a.validators && !a.validators->empty() && !a.value) return true;
  return any_fail(a.validators);
}

// Judges each aggregation's validators against its value and sets its
// outcome: UNSET without validators, FAIL when it fails (a FAIL, or no
// value), else PASS. Without a value its validators stay unjudged.
void judge_aggregations(Aggregations& aggregations) {
  for (auto& a : aggregations) {
    // Validators are judged before the outcome is derived from them. An aggregation outcome
    // carried in from outside is overwritten below in every case.
    if (a.value && a.validators) judge_validators(*a.validators, [&] { return aggregation_value_to_json(*a.value); });
    if (!a.validators || a.validators->empty()) {
      a.outcome = ValidatorOutcome::Unset;
      continue;
    }
    a.outcome = aggregation_fails(a) ? ValidatorOutcome::Fail : ValidatorOutcome::Pass;
  }
}

// Turns an empty list into an absent one, so a measurement with nothing to judge ends up with no
// list rather than an empty one.
template <class T>
std::optional<std::vector<T>> present_unless_empty(std::vector<T> list) {
  if (list.empty()) return std::nullopt;
  return list;
}

// Pairs the measured y axes with the declared ones, first by pairing key,
// then by position, and completes every pair; unpaired axes stay as they are.
void evaluate_y_axes(std::vector<AxisSpec>& measured, const std::vector<AxisSpec>& declared) {
  // The keys are computed once up front, since the first pass may look at each of them for every
  // measured axis.
  std::vector<std::optional<std::string>> declared_keys;
  declared_keys.reserve(declared.size());
  for (const auto& d : declared) declared_keys.push_back(d.effective_key());
  std::vector<bool> taken(declared.size(), false);
  std::vector<bool> paired(measured.size(), false);
  std::vector<std::pair<size_t, size_t>> pairs;  // (measured, declared), in evaluation order

  for (size_t i = 0; i < measured.size(); ++i) {
    std::optional<std::string> key = measured[i].effective_key();
    // An axis without a key waits for the positional pass. Skipping it here also prevents it from
    // matching a declared axis that has no key either, as two empty optionals compare equal.
    if (!key) continue;
    for (size_t j = 0; j < declared.size(); ++j) {
      // A declared axis is used at most once, so a second measured axis with the same key needs
      // another declaration with that key or falls through to position.
      if (taken[j] || declared_keys[j] != key) continue;
      taken[j] = paired[i] = true;
      pairs.emplace_back(i, j);
      break;
    }
  }
  // The cursor only moves forward over declarations not yet taken. Measured [no key, "b"] against
  // declared ["a", "b"] pairs "b" with "b" first, then the keyless axis with "a".
  size_t next = 0;
  for (size_t i = 0; i < measured.size(); ++i) {
    if (paired[i]) continue;
    while (next < declared.size() && taken[next]) ++next;
    // More measured axes than declarations: the rest are neither completed nor judged.
    if (next == declared.size()) break;
    taken[next] = paired[i] = true;
    pairs.emplace_back(i, next);
  }
  for (const auto& [i, j] : pairs) evaluate_axis(measured[i], declared[j]);
}

// Recognises a plain object whose single key is "MultiDimensional" and turns it into the typed
// form, which the axis evaluation requires. Anything else, including content that cannot be read
// as such a record, stays as it was.
void upgrade_multi_dimensional(MeasurementValue& value) {
  if (value.kind() != MeasurementValue::Kind::Object) return;
  const auto& entries = std::get<JsonObject>(value.value);
  if (entries.size() != 1 || entries.front().first != "MultiDimensional") return;
  const doc::Node& content = entries.front().second.node;
  if (content.kind != doc::Kind::Map && content.kind != doc::Kind::Seq) return;
  serde::Ctx c(doc::Format::Json);
  auto record = read_multi_dimensional_spec(c, content);
  // The assignment destroys the object that `entries` and `content` refer into, so it has to come
  // last.
  if (record) value = MeasurementValue::multi_dimensional(std::move(*record));
}

// Values the measurement already carries win over the declaration, which only fills gaps.
void evaluate_declared(Measurement& m, const MeasurementSpec& decl) {
  if (!m.unit) m.unit = decl.unit;
  if (!m.description) m.description = decl.description;

  Validators validators = merge_validators(decl.validators, m.validators);
  // For a multi-dimensional value the node is null, so a declared "<" at measurement level stays
  // UNSET; its series are judged through the axes below.
  judge_validators(validators, [&] { return measurement_value_to_json(m); });
  m.validators = present_unless_empty(std::move(validators));

  Aggregations aggregations = merge_aggregations(decl.aggregations, m.aggregations);
  judge_aggregations(aggregations);
  m.aggregations = present_unless_empty(std::move(aggregations));

  // Without a declared axis the function ends here, so the declared title is not filled in and
  // validators carried by the axes are not judged.
  if (m.value.kind() != MeasurementValue::Kind::MultiDimensional || (!decl.x_axis && !decl.y_axis)) return;
  auto& md = std::get<MultiDimensionalSpec>(m.value.value);
  if (!md.title) md.title = decl.title;
  if (decl.x_axis) evaluate_axis(md.x_axis, *decl.x_axis);
  if (decl.y_axis) evaluate_y_axes(md.y_axis, *decl.y_axis);
}

// With no declaration there is nothing to merge, so only what the measurement carries is judged,
// and its axes are left as they are.
void evaluate_undeclared(Measurement& m) {
  if (m.validators) judge_validators(*m.validators, [&] { return measurement_value_to_json(m); });
  if (m.aggregations) judge_aggregations(*m.aggregations);
}

// Decides from validators and value through aggregation_fails, not from the stored aggregation
// outcome.
bool any_fail(const std::optional<Aggregations>& aggregations) {
  if (!aggregations) return false;
  return std::any_of(aggregations->begin(), aggregations->end(), aggregation_fails);
}

bool any_fail(const AxisSpec& axis) { return any_fail(axis.validators) || any_fail(axis.aggregations); }

}  // namespace

// Numbers are compared before the kinds are, so integer 1 equals float 1.0. Otherwise different
// kinds are unequal: the string "1" is not the number 1. Arrays must agree in length and order,
// maps in keys and values only.
bool json_equal(const doc::Node& a, const doc::Node& b) {
  if (a.is_number() && b.is_number()) return numbers_equal(a, b);
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case doc::Kind::Null: return true;
    case doc::Kind::Bool: return a.b == b.b;
    case doc::Kind::String: return a.text == b.text;
    case doc::Kind::Seq:
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i)
        if (!json_equal(a.items[i], b.items[i])) return false;
      return true;
    case doc::Kind::Map: return maps_equal(a, b);
    case doc::Kind::UInt:
    case doc::Kind::Int:
    case doc::Kind::Float: break;  // numbers handled above
  }
  return false;
}

// A numeric value goes straight into a float node, so NaN and infinities reach the comparisons and
// can be failed there. Multi-dimensional data has no single value to compare and gives null.
doc::Node measurement_value_to_json(const Measurement& measurement) {
  switch (measurement.value.kind()) {
    case MeasurementValue::Kind::MultiDimensional: return doc::Node::null();
    case MeasurementValue::Kind::Numeric: return json_number(std::get<double>(measurement.value.value));
    default: return measurement.value.to_raw_json();
  }
}

// Every array kind becomes a sequence node, so the operators need not know whether the limits were
// numbers, strings or mixed.
doc::Node expected_value_to_json(const ValidatorExpectedValue& expected) {
  using K = ValidatorExpectedValue::Kind;
  switch (expected.kind()) {
    case K::Null: return doc::Node::null();
    case K::Boolean: return doc::Node::boolean(std::get<bool>(expected.value));
    case K::Number: return json_number(std::get<double>(expected.value));
    case K::String: return doc::Node::string(std::get<std::string>(expected.value));
    case K::NumberArray: {
      doc::Node out = doc::Node::seq();
      for (double v : std::get<std::vector<double>>(expected.value)) out.push(json_number(v));
      return out;
    }
    case K::StringArray: {
      doc::Node out = doc::Node::seq();
      for (const auto& v : std::get<std::vector<std::string>>(expected.value)) out.push(doc::Node::string(v));
      return out;
    }
    case K::MixedArray: {
      doc::Node out = doc::Node::seq();
      for (const auto& v : std::get<std::vector<JsonValue>>(expected.value)) out.push(v.node);
      return out;
    }
    case K::Object: return json_object(std::get<JsonObject>(expected.value));
  }
  return doc::Node::null();
}

doc::Node aggregation_value_to_json(const AggregationValue& value) {
  using K = AggregationValue::Kind;
  switch (value.kind()) {
    case K::Number: return json_number(std::get<double>(value.value));
    case K::String: return doc::Node::string(std::get<std::string>(value.value));
    case K::Boolean: return doc::Node::boolean(std::get<bool>(value.value));
    case K::Object: return json_object(std::get<JsonObject>(value.value));
  }
  return doc::Node::null();
}

// The whole series becomes one array value. "==" therefore compares it point by point with the
// expected array, while "<" and the other orderings find no number and give no verdict.
doc::Node axis_data_to_json(const AxisData& data) {
  doc::Node out = doc::Node::seq();
  if (data.kind() == AxisData::Kind::Numeric) {
    const auto& values = std::get<std::vector<double>>(data.values);
    out.items.reserve(values.size());
    for (double v : values) out.push(json_number(v));
  } else {
    const auto& values = std::get<std::vector<std::string>>(data.values);
    out.items.reserve(values.size());
    for (const auto& v : values) out.push(doc::Node::string(v));
  }
  return out;
}

// Gives no verdict, rather than false, when either side is not a number. Ordering is done in
// double, whereas equality between integers stays exact.
std::optional<bool> compare_numeric(const doc::Node& value, const doc::Node& expected, NumericOrder order) {
  if (!value.is_number()) return std::nullopt;
  const doc::Node* operand = &expected;
  // A limit written as [10] is read as 10; two or more elements leave an array, which the next
  // check turns down.
  if (expected.kind == doc::Kind::Seq && expected.items.size() == 1) operand = &expected.items.front();
  if (!operand->is_number()) return std::nullopt;
  double v = value.as_f64();
  double e = operand->as_f64();
  // An infinite limit is no limit to judge by; a non-finite reading (a
  // broken sensor) passes none. A NaN limit fails every comparison.
  if (std::isinf(e)) return std::nullopt;
  // An infinite reading fails even where arithmetic would agree: +infinity against ">= 5" is FAIL.
  // Against an infinite limit the line above has already returned no verdict.
  if (!std::isfinite(v)) return false;
  switch (order) {
    case NumericOrder::Less: return v < e;
    case NumericOrder::LessOrEqual: return v <= e;
    case NumericOrder::Greater: return v > e;
    case NumericOrder::GreaterOrEqual: return v >= e;
  }
  return std::nullopt;
}

// The pattern may match anywhere in the text: "12" is found in "A123", so a full match needs
// anchors. A value or pattern that is not a string, or a pattern that does not compile, gives no
// verdict. The expression is compiled anew on each call.
std::optional<bool> check_regex_match(const doc::Node& value, const doc::Node& expected) {
  if (value.kind != doc::Kind::String) return std::nullopt;
  const doc::Node& pattern = operand_for(value, expected);
  if (pattern.kind != doc::Kind::String) return std::nullopt;
  RE2 re(re2::StringPiece(pattern.text.data(), pattern.text.size()), procedure::schema::pattern_options());
  if (!re.ok()) return std::nullopt;
  return RE2::PartialMatch(re2::StringPiece(value.text.data(), value.text.size()), re);
}

ValidatorOutcome evaluate_single_validator(const ValidatorSpec& validator, const doc::Node& value) {
  if (validator.outcome == ValidatorOutcome::Pass || validator.outcome == ValidatorOutcome::Fail)
    return *validator.outcome;
  // Without an operator and an expected value there is nothing to compare, so a validator that
  // carries only an expression stays UNSET.
  if (!validator.operator_ || !validator.expected_value) return ValidatorOutcome::Unset;
  const doc::Node expected = expected_value_to_json(*validator.expected_value);
  const std::string& op = *validator.operator_;
  if (op == "<") return verdict(compare_numeric(value, expected, NumericOrder::Less));
  if (op == ">") return verdict(compare_numeric(value, expected, NumericOrder::Greater));
  if (op == "<=") return verdict(compare_numeric(value, expected, NumericOrder::LessOrEqual));
  if (op == ">=") return verdict(compare_numeric(value, expected, NumericOrder::GreaterOrEqual));
  // Equality works on any kind of node, so a type mismatch is a definite FAIL for "==" and PASS
  // for "!=", not UNSET as with the orderings.
  if (op == "==") return verdict(json_equal(value, operand_for(value, expected)));
  if (op == "!=") return verdict(!json_equal(value, operand_for(value, expected)));
  // The expected value is used whole here, not through operand_for: a one-element list must remain
  // a list to be searched. A bare value instead of a list gives UNSET.
  if (op == "in" || op == "not in") {
    if (expected.kind != doc::Kind::Seq) return ValidatorOutcome::Unset;
    // Comparing with the operator covers both: for "not in", an absent value gives false == false,
    // which is PASS.
    return verdict(contains(expected, value) == (op == "in"));
  }
  if (op == "matches") return verdict(check_regex_match(value, expected));
  return ValidatorOutcome::Unset;
}

// Completes and judges one measured axis in place, following the same merge-then-judge order as
// evaluate_declared.
void evaluate_axis(AxisSpec& measured, const AxisSpec& declared) {
  if (!measured.unit) measured.unit = declared.unit;
  if (!measured.legend) measured.legend = declared.get_legend();
  if (!measured.key) measured.key = declared.effective_key();

  // Taken before any judging, because a broken series must fail its validators instead of being
  // compared.
  const bool broken = measured.data && holds_non_finite(*measured.data);
  Validators validators = merge_validators(declared.validators, measured.validators);
  // An axis without data takes neither branch, so its validators keep whatever outcome they came
  // with.
  if (broken) fail_unjudged(validators);
  else if (measured.data) judge_validators(validators, [&] { return axis_data_to_json(*measured.data); });
  measured.validators = present_unless_empty(std::move(validators));

  Aggregations aggregations = merge_aggregations(declared.aggregations, measured.aggregations);
  // Must come before judge_aggregations, which skips settled verdicts: a mean of 4.2 under "< 5"
  // still fails if the series it belongs to holds a NaN.
  if (broken)
    for (AggregationSpec& a : aggregations)
      if (a.validators) fail_unjudged(*a.validators);
  judge_aggregations(aggregations);
  measured.aggregations = present_unless_empty(std::move(aggregations));
}

// Works on its own copy of the list and returns it in the same order, with no measurement added or
// dropped. A declaration that has no measurement is not reported here.
std::vector<Measurement> auto_evaluate_measurements(std::vector<Measurement> measurements,
                                                    const procedure::schema::PhaseDefinition& phase) {
  for (auto& m : measurements) {
    // Comes first because evaluate_declared looks at the axes only when the value already has the
    // multi-dimensional kind.
    upgrade_multi_dimensional(m.value);
    // The measurement's name is matched against the declaration's key; the first declaration that
    // fits is used.
    auto decl = std::find_if(phase.measurements.begin(), phase.measurements.end(),
                             [&](const MeasurementSpec& s) { return s.key == m.name; });
    if (decl == phase.measurements.end()) evaluate_undeclared(m);
    else evaluate_declared(m, *decl);
  }
  return measurements;
}

// Looks for failures rather than for passes: measurements with UNSET validators or none at all
// count as passing, and so does an empty list.
bool check_all_measurements_pass(const std::vector<Measurement>& measurements) {
  for (const auto& m : measurements) {
    if (any_fail(m.validators) || any_fail(m.aggregations)) return false;
    if (m.value.kind() != MeasurementValue::Kind::MultiDimensional) continue;
    const auto& md = std::get<MultiDimensionalSpec>(m.value.value);
    // A reported length mismatch between series fails the set even when no validator was declared
    // for them.
    if (!series_length_mismatches(md).empty()) return false;
    if (any_fail(md.x_axis)) return false;
    for (const auto& y : md.y_axis)
      if (any_fail(y)) return false;
  }
  return true;
}

}  // namespace zr::measurements
