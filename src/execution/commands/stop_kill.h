// File: execution/commands/stop_kill.h
//
// stop_execution() and kill_execution(): the front end's ends of a run, by
// execution id or "pending" (the one run whose start is in progress). A
// stop sets the run's `stopping` (no further job starts; the run's own
// shutdown still runs the teardown phases); a kill force-kills it at once
// through the registry's handles (every open job "Force killed by user",
// every worker and plug process killed, no teardown). A starting run is
// cancelled instead (cancellation.h). Neither waits for the run to end.
//
// Both answer null once the id is read; their only error is an ambiguous
// "pending" ("Cannot resolve 'pending': {} runs are starting").
//
// Thread: block their caller only for the kill itself (bounded).
#pragma once

#include <string>

#include "core/result.h"
#include "execution/commands/registry.h"
#include "shell/app_handle.h"

namespace zr::execution::commands {

Status<> stop_execution(shell::AppHandle* app, std::string execution_id, OrchestratorState& orchestrator_state);

Status<> kill_execution(shell::AppHandle* app, std::string execution_id, OrchestratorState& orchestrator_state);

}  // namespace zr::execution::commands
