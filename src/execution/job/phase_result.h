// File: execution/job/phase_result.h
//
// PhaseResult is the verdict a phase's code returns: Continue, Retry, Skip,
// Stop or Fail. It has no JSON form; the job-complete record's `action`
// text and log lines use display_name(). from_python_result() reads the
// verdict a Python phase returned.
//
// Example:
//   PhaseResult r = from_python_result(verdict).value_or(PhaseResult::Continue);
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "features/operator_ui/types.h"

namespace zr::execution::job {

enum class PhaseResult : uint8_t { Continue, Retry, Skip, Stop, Fail };

// display_name(PhaseResult)
//
// "Continue", "Retry", "Skip", "Stop", "Fail".
std::string_view display_name(PhaseResult result);

// from_python_result()
//
// true -> Continue, false -> Fail, null -> Continue; a text is upper-cased
// (full Unicode case mapping, nothing trimmed) and compared with
// "CONTINUE", "RETRY", "SKIP", "STOP", "FAIL". Any other text fails with
// "Unknown phase result: {}" holding the text as the phase returned it.
Result<PhaseResult> from_python_result(const features::operator_ui::PythonPhaseResult& verdict);

}  // namespace zr::execution::job
