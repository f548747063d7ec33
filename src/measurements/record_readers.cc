/*
 * Each function forwards to one shared template, which switches positional records on in the
 * caller's context and then runs the record type's own read, so fields, trimming and messages stay
 * defined by that type.
 */
#include "measurements/record_readers.h"

namespace zr::measurements {
namespace {

// T's own reader with positional records on for it and every record inside.
template <class T>
serde::DResult<T> read_either_form(serde::Ctx& c, const doc::Node& n) {
  // A named object, so it lives until the read has finished; records nested inside are read
  // through the same context.
  serde::PositionalRecords positional(c);
  return T::read(c, n);
}

}  // namespace

serde::DResult<procedure::schema::ValidatorSpec> read_validator_spec(serde::Ctx& c, const doc::Node& n) {
  return read_either_form<procedure::schema::ValidatorSpec>(c, n);
}

serde::DResult<procedure::schema::AggregationSpec> read_aggregation_spec(serde::Ctx& c, const doc::Node& n) {
  return read_either_form<procedure::schema::AggregationSpec>(c, n);
}

serde::DResult<procedure::schema::AxisSpec> read_axis_spec(serde::Ctx& c, const doc::Node& n) {
  return read_either_form<procedure::schema::AxisSpec>(c, n);
}

serde::DResult<procedure::schema::MultiDimensionalSpec> read_multi_dimensional_spec(serde::Ctx& c,
                                                                                   const doc::Node& n) {
  return read_either_form<procedure::schema::MultiDimensionalSpec>(c, n);
}

}  // namespace zr::measurements
