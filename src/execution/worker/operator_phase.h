// File: execution/worker/operator_phase.h
//
// execute_native_phase() runs an operator-only phase (one with neither
// Python code nor a command) inside the back end: it shows the phase's form
// to the operator through the event "ui-request-event" and, when the form
// takes input, waits for the answer on a prompt of UI_RESPONSE_CHANNELS()
// (features/operator_ui/channels.h), then returns the values the answer
// binds, evaluated, as the phase's measurements and its "__unit__" as the
// returned unit.
//
//   no components              nothing shown, CONTINUE at once
//   display components only    shown (with an application handle), CONTINUE
//   takes input                shown, then: an answer -> CONTINUE with its
//                              bound values; the prompt closed (the run was
//                              killed) -> STOP
//   takes input, no handle     the command-line mode has nobody to answer:
//                              error kNoOperatorInputError at once
// `resource_metrics` holds the seconds the phase took as cpu_time_seconds.
//
// A stop or the deadline while it waits ends the call at once with
// kPromptStoppedError or kPromptTimedOutError; the prompt leaves the
// registry either way.
//
// Thread: blocks the calling thread (a job's own thread) while it waits.
//
// Example:
//   Result<JobResult> r = execute_native_phase(job, {.app = app, .run_id = execution_id, .stop = stop});
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/time.h"
#include "core/uuid.h"
#include "execution/job/job.h"
#include "execution/job/job_result.h"
#include "runtime/deadline.h"
#include "shell/app_handle.h"

namespace zr::execution::worker {

// NativePhaseContext
//
// What an operator-only phase needs besides its job.
struct NativePhaseContext {
  // Emits the prompt; nullptr in the command-line mode.
  ::zr::shell::AppHandle* app = nullptr;
  // The run's execution id: the run's end closes its prompts only
  // (close_ui_channels_of).
  std::string run_id = {};
  // Fires when the caller abandons the phase (time-out, stop, kill).
  std::stop_token stop = {};
  ::zr::runtime::Deadline deadline = ::zr::runtime::Deadline::never();
};

inline constexpr std::string_view kNoOperatorInputError = "Operator input is not available in command-line mode";
inline constexpr std::string_view kPromptStoppedError = "The operator prompt was abandoned before it was answered";
inline constexpr std::string_view kPromptTimedOutError = "The operator prompt was not answered in time";

// operator_request_id()
//
// "{job id}_{ms}": the job's id and `now` in whole milliseconds since the
// Unix epoch.
std::string operator_request_id(const Uuid& job_id, UtcTime now);

// execute_native_phase()
//
// The operator-only phase of `job`; see the file comment.
[[nodiscard]] Result<job::JobResult> execute_native_phase(const job::Job& job, const NativePhaseContext& context);

}  // namespace zr::execution::worker
