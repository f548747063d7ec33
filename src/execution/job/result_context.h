// File: execution/job/result_context.h
//
// The previous-results context text of one finished attempt: what later
// jobs of its slot find under its phase key (previous_results.h). Pure.
//
// Example:
//   result_context(r);  // {"duration_ms":1500,"outcome":"pass","voltage":3.3}
#pragma once

#include <string>

#include "execution/job/job_result.h"

namespace zr::execution::job {

// result_context()
//
// Compact JSON with member names in byte order: one per measurement (its
// plain value, or {"__aggregations__": [...], "__value__": v} when it
// carries an aggregation list; of equal names the last wins), "duration_ms"
// (signed whole milliseconds from start to end, truncated toward zero) and
// "outcome" (lower case), the last two replacing measurements of those
// names. The entries of limits never measured (`unmeasured`) are left out.
std::string result_context(const JobResult& result);

}  // namespace zr::execution::job
