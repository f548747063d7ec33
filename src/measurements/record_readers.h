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
// with more elements than fields with "trailing characters".
//
// Texts are trimmed (and absent when nothing is left) where the record says
// so: unit of an aggregation; unit, legend, key and description of an axis;
// title of a multi-dimensional value. Operator, expression and type are kept
// exactly as written.
//
// All functions are pure; Ctx must be a JSON context.
// Example:
//   serde::Ctx c(doc::Format::Json);
//   MultiDimensionalSpec m = TRY(read_multi_dimensional_spec(c, node));
#pragma once

#include <initializer_list>
#include <string_view>

#include "doc/node.h"
#include "procedure/schema/measurement.h"
#include "procedure/schema/validator.h"
#include "serde/decode.h"

namespace zr::measurements {

// read_record_or_array()
//
// Reads `node` as the record `struct_name`, a JSON object by
// serde::read_record's rules or an array of the fields in the order given.
// The first `min_elements` fields must be present in the array form.
// Anything else fails with "invalid type: {}, expected struct {}".
serde::DStatus read_record_or_array(serde::Ctx& c, const doc::Node& node, std::string_view struct_name,
                                    std::initializer_list<serde::Field> fields, size_t min_elements);

// read_json_value()
//
// A JSON value as a measurement holds it: numbers keep their kind, the keys
// of every object (at any depth) are sorted in ascending byte order. An
// object that names a key twice fails with "duplicate key `{}` in object".
serde::DResult<doc::Node> read_json_value(serde::Ctx& c, const doc::Node& node);

// The declared records inside measurements, in object or array form.
serde::DResult<procedure::schema::ValidatorSpec> read_validator_spec(serde::Ctx& c, const doc::Node& node);
serde::DResult<procedure::schema::AggregationSpec> read_aggregation_spec(serde::Ctx& c, const doc::Node& node);
serde::DResult<procedure::schema::AxisSpec> read_axis_spec(serde::Ctx& c, const doc::Node& node);
serde::DResult<procedure::schema::MultiDimensionalSpec> read_multi_dimensional_spec(serde::Ctx& c,
                                                                                   const doc::Node& node);

}  // namespace zr::measurements
