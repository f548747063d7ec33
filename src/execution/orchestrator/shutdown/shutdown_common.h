// File: execution/orchestrator/shutdown/shutdown_common.h
//
// What the stop, the kill and the teardown of a run share: their log
// target and the conversions of the collected job lists for the progress
// records. Internal to the shutdown files; no lock, no wait.
#pragma once

#include <string_view>
#include <vector>

#include "execution/orchestrator/orchestrator.h"

namespace zr::execution::orchestrator::shutdown {

inline constexpr std::string_view kLogTarget = "zintrover_studio_lib::execution::orchestrator::shutdown::handler";
inline constexpr std::string_view kForceKilledReason = "Force killed by user";
inline constexpr std::string_view kStoppedReason = "Execution stopped by user";

// The running jobs without their worker numbers, for emit_job_events().
std::vector<WaitingJob> without_workers(const std::vector<RunningJob>& running);

// One progress record per closed delayed retry (its own slot unchanged,
// stage Main, no worker). Nothing without `app`.
void emit_retry_events(const std::vector<state::PendingDelayedRetry>& retries, job::JobStatus status,
                       job::Outcome outcome, std::string_view error, shell::AppHandle* app);

// Destroys the closed delayed retries (joining their delay threads, whose
// stop was fired). REQUIRES: no run lock held.
void join_retries(std::vector<state::PendingDelayedRetry>& retries);

// The kill's end: every plug start in progress cut short and every plug
// instance destroyed by force, with the kill's log lines. REQUIRES: no run
// lock held.
void force_destroy_plugs(const std::shared_ptr<ResourceManagerCell>& resource_manager, shell::AppHandle* app);

}  // namespace zr::execution::orchestrator::shutdown
