// File: execution/commands/cancellation.h
//
// Cancelling a desktop run that is still starting, and reporting the end
// of a run that never ran: resolving the id "pending", cancelling a
// pending initialisation (stop variant: the clean-up waits for the
// initialisation to end; kill variant: the preparation and the worker
// starts in progress are killed at once), cancelling a wait for unit
// identification, and the end report (emit_cancellation_cleanup).
//
// Locks: `pending_initializations`, then an entry's `init_handle`; no kill,
// join or emission under either. Clean-up threads belong to the registry.
#pragma once

#include <string>

#include "core/result.h"
#include "execution/commands/registry.h"
#include "shell/app_handle.h"

namespace zr::execution::commands {

enum class CancelVariant : uint8_t { Stop, Kill };

inline constexpr std::string_view kPendingId = "pending";

// resolve_execution_id()
//
// Any id but exactly "pending": unchanged. "pending": the one run whose
// start is in progress; "pending" itself when none is; with several, the
// error "Cannot resolve 'pending': {} runs are starting".
Result<std::string> resolve_execution_id(OrchestratorState& registry, const std::string& execution_id);

// cancel_pending_initialization()
//
// Sets the starting run's `cancelled`, takes its initialisation out (the
// kill variant also kills the preparation in progress) and hands it to a
// clean-up thread, which shuts down an orchestrator created anyway (the
// kill variant by force). Nothing when the id is not starting.
void cancel_pending_initialization(OrchestratorState& registry, const std::string& execution_id,
                                   CancelVariant variant);

// cancel_pending_unit_input()
//
// True when the run waited for unit identification: its pending slots are
// dropped (the start's wait ends at once) and its end is reported with
// `reason`.
bool cancel_pending_unit_input(OrchestratorState& registry, const std::string& execution_id,
                               const std::string& reason, shell::AppHandle* app);

// emit_cancellation_cleanup()
//
// The end of a run that did not run, once per run and only after it
// announced "initializing": "execution-complete-event-payload" (status
// "cancelled", the zero summary, `reason`), "orchestrator-cleanup-complete-event",
// the run handles removed, "orchestrator-teardown-complete-event". True
// when this call reported it.
bool emit_cancellation_cleanup(shell::AppHandle* app, OrchestratorState& registry, const std::string& execution_id,
                               const std::string& reason);

// finish_abandoned_initialization()
//
// Waits for `task` and shuts down the orchestrator it made, if any,
// without events (`by_force`: no teardown phase). Blocks.
void finish_abandoned_initialization(InitTask task, bool by_force);

}  // namespace zr::execution::commands
