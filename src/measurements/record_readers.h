// File: measurements/record_readers.h
//
// JSON readers of the declared records as measured results carry them
// (validators, aggregations, axes and multi-dimensional values inside a
// measurement), and of the plain JSON values a measurement holds.
//
// Every record reader takes either the object form (read by the strict
// decoder's rules: unknown keys skipped, "duplicate field `x`", "missing
// field `x`", null meaning absent) or the positional array form, the same
// fields in declaration order. In the array form optional fields may be left
// off at the end; an array that stops before a required field fails with
// "invalid length {n}, expected struct {Name} with {N} elements", and one
// with more elements than fields with "trailing characters". The records
// inside a record take both forms too.
//
// The fields, their trimming and their messages are the declared records'
// own (ValidatorSpec::read and the others, read with serde's positional
// records on), so a measured result reads exactly what a procedure file
// declares: unit of an aggregation; unit, legend, key and description of an
// axis; title of a multi-dimensional value are trimmed (and absent when
// nothing is left). Operator, expression and type are kept exactly as
// written.
//
// All functions are pure; Ctx must be a JSON context.
// Example:
//   serde::Ctx c(doc::Format::Json);
//   MultiDimensionalSpec m = TRY(read_multi_dimensional_spec(c, node));
#pragma once

#include "doc/node.h"
#include "procedure/schema/measurement.h"
#include "procedure/schema/validator.h"
#include "serde/decode.h"

namespace zr::measurements {

// read_record_or_array(): the decoder's reader of either record form (see
// serde/decode.h); measurement records read theirs with it.
using serde::read_record_or_array;

// read_json_value(): a JSON value as a measurement holds it, numbers in
// their kind and object keys sorted at every depth; an object that names a
// key twice fails with "duplicate key `{}` in object" (see serde/decode.h).
using serde::read_json_value;

// The declared records inside measurements, in object or array form.
serde::DResult<procedure::schema::ValidatorSpec> read_validator_spec(serde::Ctx& c, const doc::Node& node);
serde::DResult<procedure::schema::AggregationSpec> read_aggregation_spec(serde::Ctx& c, const doc::Node& node);
serde::DResult<procedure::schema::AxisSpec> read_axis_spec(serde::Ctx& c, const doc::Node& node);
serde::DResult<procedure::schema::MultiDimensionalSpec> read_multi_dimensional_spec(serde::Ctx& c,
                                                                                   const doc::Node& node);

}  // namespace zr::measurements
