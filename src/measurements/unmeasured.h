// File: measurements/unmeasured.h
//
// Declared limits that were never measured. A phase that declares a
// measurement with limits (validators of its own, of its aggregations, of
// its axes or of their aggregations) and never sets it (a key with a
// typo, a code path that forgot it) would otherwise drop the limit without
// a word:
// add_unmeasured() gives each such declaration an entry of its own, with no
// value and every validator UNSET, so the report lists it and the
// completion handling fails the attempt. Called once an attempt's list is
// final (the operator's bound answers merged), never inside the evaluation,
// which would not see the operator's answer yet. Pure.
//
// Example:
//   result.unmeasured = add_unmeasured(result.measurements, job.measurements, to_rfc3339(now_utc()));
#pragma once

#include <string>
#include <vector>

#include "measurements/measurement.h"
#include "procedure/schema/measurement.h"

namespace zr::measurements {

// add_unmeasured()
//
// Appends, in declaration order, one entry for every declared measurement
// with at least one validator (of its own, of an aggregation, of an axis or
// of an axis's aggregation) whose key no entry of `measurements` names (and
// no earlier declaration of the same key added): name = the key, value
// Null, `timestamp`, the declaration's unit and description, its own
// validators each with the outcome UNSET (absent when it has none), no
// aggregations. Returns the keys it added.
std::vector<std::string> add_unmeasured(std::vector<Measurement>& measurements,
                                        const std::vector<procedure::schema::MeasurementSpec>& declared,
                                        const std::string& timestamp);

// unjudged_measurements()
//
// The names, in order and each once, of the measurements the phase set (no
// name in `unmeasured`) that have a validator of their own with the
// outcome UNSET: a limit that could not judge the reading (None or a text
// against a number, a number against a pattern, a limit that is not a
// finite number, a pattern that does not compile, an unknown operator).
// Like a limit never measured, it fails an attempt that would pass.
std::vector<std::string> unjudged_measurements(const std::vector<Measurement>& measurements,
                                               const std::vector<std::string>& unmeasured);

}  // namespace zr::measurements
