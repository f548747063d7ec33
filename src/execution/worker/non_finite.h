// File: execution/worker/non_finite.h
//
// The numbers of a measured value that JSON cannot write (NaN, the
// infinities). The phase sends its value as JSON text with null in their
// place and lists each beside it with the JSON pointer of its place
// (`non_finite` of the protocol's Measurement). restore_non_finite() gives
// them back where the value can hold them: a Numeric value, and the points
// (and any other number) of a multi-dimensional value, which it reads into
// its record at once, as the evaluation would have. Everywhere else (inside
// Array and Object values, which hold JSON) they stay null. Pure.
//
// Example:
//   out.value = TRY(measurements::parse_measurement_value(m.value_json()));
//   restore_non_finite(out.value, m.non_finite());
#pragma once

#include <google/protobuf/repeated_ptr_field.h>

#include "measurements/measurement.h"
#include "proto/worker.pb.h"

namespace zr::execution::worker {

// restore_non_finite()
//
// Puts each listed number at its place in `value` when that place is a
// Numeric value ("/Numeric") or lies inside a one-key Object value
// {"MultiDimensional": ...} ("/Object/MultiDimensional/..."), and holds
// null there; such an Object then becomes MultiDimensional when it reads
// as one. Other pointers are left out.
void restore_non_finite(measurements::MeasurementValue& value,
                        const google::protobuf::RepeatedPtrField<::worker::NonFiniteNumber>& numbers);

}  // namespace zr::execution::worker
