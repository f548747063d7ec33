// File: measurements/evaluation.h
//
// Judging measurements: after a phase has run, the worker hands the
// measurements it returned and the phase's definition to
// auto_evaluate_measurements(), which completes each one from the
// declaration under the same key (unit, description, title; unit, legend
// and key of the axes), merges the declared validators and aggregations with
// the ones it carries, and gives every validator without a verdict an
// outcome. The orchestrator asks check_all_measurements_pass() whether any
// validator failed.
//
// Pure computations on values the caller owns: no I/O, no logging, no locks,
// no errors. What cannot be judged (an unknown operator, a value of the wrong
// kind, a pattern that does not compile) is UNSET. Safe on any thread.
//
// Non-finite numbers are judged as measured. A non-finite measured or
// aggregation value (NaN, an infinity) fails every ordering comparison
// ("<", "<=", ">", ">="); so does a NaN limit, while an infinite limit is
// not judged (UNSET). In equality infinities equal only the infinity of the
// same sign and a NaN equals nothing, itself and null included.
//
// Values are judged as JSON (doc::Node with JSON kinds). Equality ("==",
// "!=", "in", "not in") is deep, and numbers are equal by value whatever
// their kind, so 5 equals 5.0 and a measured [1, 2] equals an expected
// [1, 2]. A one-element expected array stands for its element, unless the
// measured value is itself an array ("in" and "not in" always use the whole
// array). "matches" searches the text, unanchored, with RE2 (linear time in
// the text; the pattern is compiled for every evaluation).
//
// Example:
//   std::vector<Measurement> judged = auto_evaluate_measurements(std::move(returned), phase);
//   bool ok = check_all_measurements_pass(judged);
#pragma once

#include <optional>
#include <vector>

#include "doc/node.h"
#include "measurements/measurement.h"
#include "procedure/schema/measurement.h"
#include "procedure/schema/phase.h"
#include "procedure/schema/validator.h"

namespace zr::measurements {

// auto_evaluate_measurements()
//
// The returned measurements in the same order, completed and judged. A
// one-key Object value {"MultiDimensional": ...} that reads as a
// multi-dimensional record becomes one first. A measurement takes the first
// declaration of `phase.measurements` whose key equals its name byte for
// byte; one without a declaration is judged with what it carries.
std::vector<Measurement> auto_evaluate_measurements(std::vector<Measurement> measurements,
                                                    const procedure::schema::PhaseDefinition& phase);

// evaluate_single_validator()
//
// A preset PASS or FAIL is kept; without operator or expected value the
// result is UNSET; otherwise the operator judges `value`.
procedure::schema::ValidatorOutcome evaluate_single_validator(const procedure::schema::ValidatorSpec& validator,
                                                              const doc::Node& value);

// NumericOrder
//
// The ordering operators "<", "<=", ">" and ">=".
enum class NumericOrder : uint8_t { Less, LessOrEqual, Greater, GreaterOrEqual };

// compare_numeric()
//
// `value` against `expected` (a number, or a one-element array holding
// one), both as doubles; nothing when either is not a number or the limit
// is infinite, false for a non-finite value.
std::optional<bool> compare_numeric(const doc::Node& value, const doc::Node& expected, NumericOrder order);

// check_regex_match()
//
// Whether the pattern `expected` (a string, or a one-element array holding
// one) matches somewhere in the string `value`; nothing when either is not
// a string or the pattern does not compile.
std::optional<bool> check_regex_match(const doc::Node& value, const doc::Node& expected);

// json_equal()
//
// JSON equality as the validators use it: same kind and deeply equal, with
// numbers equal by value (an integer and a float of the same value are
// equal); objects compare by keys, not entry order.
bool json_equal(const doc::Node& a, const doc::Node& b);

// measurement_value_to_json()
//
// The JSON a measurement's validators judge: to_raw_json() of its value,
// except that a MultiDimensional value is judged as null and a non-finite
// Numeric value as that float.
doc::Node measurement_value_to_json(const Measurement& measurement);

// expected_value_to_json(), aggregation_value_to_json(), axis_data_to_json()
//
// The JSON forms of the other judged and judging values; numbers are
// floats, non-finite ones kept.
doc::Node expected_value_to_json(const procedure::schema::ValidatorExpectedValue& expected);
doc::Node aggregation_value_to_json(const procedure::schema::AggregationValue& value);
doc::Node axis_data_to_json(const procedure::schema::AxisData& data);

// evaluate_axis()
//
// Completes `measured` from `declared` (unit, legend and key when absent),
// merges and judges its validators against its data (none judged without
// data), and merges and judges its aggregations. When its data holds a
// number that is not finite, every validator of the axis and of its
// aggregations that has no verdict yet gets FAIL instead: a limit over
// such a series is never met. Data and description stay.
void evaluate_axis(procedure::schema::AxisSpec& measured, const procedure::schema::AxisSpec& declared);

// check_all_measurements_pass()
//
// False when any validator has FAIL: of a measurement, of its aggregations,
// and of a multi-dimensional value's axes and their aggregations; when an
// aggregation with validators has no value; and when a multi-dimensional
// value has a y series whose length differs from its x axis's
// (series_lengths.h). UNSET and absent outcomes pass. True for an empty
// list.
bool check_all_measurements_pass(const std::vector<Measurement>& measurements);

}  // namespace zr::measurements
