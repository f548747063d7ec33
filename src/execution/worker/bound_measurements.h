// File: execution/worker/bound_measurements.h
//
// Reading what an operator's answer binds: extract_bound_measurements()
// takes the answer map of a prompt (features/operator_ui/channels.h) and
// reads its "__bound_measurements__" entry, the JSON text of an object from
// measurement key to plain JSON value, with the unit identification the
// form collected under "__unit__". bound_values_to_measurements() turns the
// values into measurements. Both the operator-only phase and the Python
// phase use them.
//
// Pure functions; never fail: an unusable piece of the answer is dropped.
//
// Example:
//   if (std::optional<BoundAnswer> b = extract_bound_measurements(answer)) {
//     result.unit_update = b->unit;
//     result.measurements = bound_values_to_measurements(b->values);
//   }
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "doc/node.h"
#include "execution/types/unit_info.h"
#include "features/operator_ui/channels.h"
#include "measurements/measurement.h"

namespace zr::execution::worker {

// BoundAnswer
//
// The unit identification (status always "tested") and the bound values by
// key (without "__unit__"), keys in ascending order.
struct BoundAnswer {
  std::optional<types::UnitInfo> unit;
  std::vector<std::pair<std::string, doc::Node>> values;
};

// extract_bound_measurements()
//
// Nothing when the answer has no "__bound_measurements__" entry or its text
// is not one JSON object (only white space may follow it). Otherwise the
// values, and the unit read from "__unit__" when that is an object or the
// JSON text of one: the four numbers when they are texts, the text entries
// of "sub_units" (absent when none), status "tested".
std::optional<BoundAnswer> extract_bound_measurements(const features::operator_ui::UiAnswer& answer);

// bound_values_to_measurements()
//
// One measurement per value, named by its key: null -> Null, a boolean ->
// Boolean, a number -> Numeric, a text -> String, an array -> Array, an
// object -> Object; stamped with the current UTC time (RFC 3339), nothing
// else set.
std::vector<measurements::Measurement> bound_values_to_measurements(
    const std::vector<std::pair<std::string, doc::Node>>& values);

}  // namespace zr::execution::worker
