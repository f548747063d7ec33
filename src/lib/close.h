// File: lib/close.h
//
// Closing the window: the clean-up of every known run, within 5 seconds,
// then the exit. The clean-up body works through the registry's maps in
// order: the starting runs' initialisations are cancelled (their kill
// switches fire and their threads are handed to the registry), every run's
// stop and kill flags are set, then each run's workers are killed in
// parallel (every run at once) with its plug services; finally it waits,
// within the limit, for the run tasks to write their reports.
//
// Log lines (info unless said): "Cancelling pending initialization: {}",
// "Setting shutdown flags for execution: {}", "Killing workers for
// execution: {}", "Stopping plug services for execution: {}"; after the body
// or its time-out (error: "Process cleanup timed out after 5s, forcing
// exit"), "All workers killed, exiting application".
#pragma once

#include <chrono>
#include <functional>

#include "execution/commands/registry.h"
#include "runtime/deadline.h"
#include "shell/app_handle.h"

namespace zr::lib {

inline constexpr std::chrono::seconds kCloseLimit{5};
inline constexpr std::string_view kCloseLogTarget = "zintrover_studio_lib";

// The body: every phase, then the wait for the run tasks until `deadline`.
void close_runs(execution::OrchestratorState& registry, shell::AppHandle* app, runtime::Deadline deadline);

// run_close()
//
// The clean-up task: runs close_runs() on a thread of its own, waits for it
// at most `limit`, logs, then calls `exit` (with the body possibly still
// running: it is abandoned). Blocks its caller; start it on a thread.
void run_close(execution::OrchestratorState& registry, shell::AppHandle* app, std::chrono::milliseconds limit,
               const std::function<void()>& exit);

}  // namespace zr::lib
