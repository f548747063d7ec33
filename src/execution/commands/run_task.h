// File: execution/commands/run_task.h
//
// The run task of a registered desktop run: it runs the orchestrator's run
// loop on an execution thread of its own, sends "execution-progress-event"
// every progress interval while the loop runs (a statistics snapshot taken
// through the run's shared handles, never through the orchestrator the
// loop holds; none once the loop has returned), then shuts the run down,
// reports its end ("execution-complete-event-payload",
// "orchestrator-cleanup-complete-event"), removes it from the registry and
// sends "orchestrator-teardown-complete-event".
//
// Thread: run_task() blocks its caller (a registry thread) for the whole
// run; a stop request on `stop` (the registry going away) kills the run.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "doc/node.h"
#include "execution/commands/registry.h"
#include "execution/job/job_result.h"
#include "shell/app_handle.h"

namespace zr::execution::commands {

// job_result_record()
//
// One job's entry of a "complete" completion: job_id, success, measurements,
// logs, error, duration_ms (see the file comment of run_task.cc).
doc::Node job_result_record(const Uuid& job_id, const job::JobResult& result);

// completion_stats()
//
// {"results": [records...], "stats": final statistics}, keys sorted at
// every depth.
doc::Node completion_stats(const events::ExecutionStats& stats, const state::OrchestratorState& run);

void run_task(shell::AppHandle* app, std::string execution_id, std::shared_ptr<SharedOrchestrator> orchestrator,
              OrchestratorState& registry, std::chrono::milliseconds progress_interval, std::stop_token stop);

}  // namespace zr::execution::commands
