// File: execution/commands/run_start.h
//
// execute_parallel_runs(): the desktop's start of a run. It loads and checks
// the procedure, makes the execution id, settles unit identification
// (unit_identification.h) while one initialisation thread prepares the
// Python environment, creates the orchestrator and starts its workers,
// registers the run, creates the report writers, has the jobs planned and
// hands the run to a run thread (run_task.h); only then it answers the id.
// Everything before reaches the front end as events carrying the id.
//
// Every start that announced "initializing" ends in one of two ways: it
// answers the id (the run thread reports the end later), or it fails after
// reporting the end itself (or after a stop or kill did) with nothing left
// running and nothing left in the registry. A start that fails before
// "initializing" reports nothing.
//
// Thread: blocks the caller until the run has been handed over (or the
// start failed); the initialisation and the run are registry threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "execution/commands/registry.h"
#include "execution/commands/unit_identification.h"
#include "shell/app_handle.h"

namespace zr::execution::commands {

// The range of a worker count override (that of a procedure's `workers`).
inline constexpr uint32_t kMinWorkers = 1;
inline constexpr uint32_t kMaxWorkers = 256;

// run_initialization()
//
// The initialisation thread's body: "Initialization cancelled" when
// `cancelled` is found set before the orchestrator exists, before any
// process starts, or after the workers started (then shut down first);
// "Failed to initialize workers: {}" when the environment or a worker
// fails. On success the orchestrator (app handle set, workers started).
// `layout`, the slots and strategy the run will be planned with, lets the
// plugs of its first set-ups start beside the workers.
Result<InitializationResult> run_initialization(shell::AppHandle* app, const std::string& execution_id,
                                                procedure::schema::ProcedureDefinition procedure,
                                                const std::string& procedure_dir, uint64_t worker_count,
                                                const std::atomic<bool>& cancelled, InitControl& control,
                                                std::optional<orchestrator::RunLayout> layout = std::nullopt);

// execute_parallel_runs()
//
// See the file comment. Errors (the texts of the run start): "Failed to
// load procedure: {}", "Slot validation failed:\n• {}...", "Worker count
// must be between 1 and 256, got {}", a ready-made unit's broken rule, the
// unit wait's texts, "Initialization cancelled", "Initialization was
// cancelled", the initialisation's text, "Failed to submit procedure: {}".
Result<std::string> execute_parallel_runs(shell::AppHandle* app, std::string procedure_file,
                                          std::string procedure_dir, std::vector<std::string> slots,
                                          std::optional<uint32_t> worker_count_override,
                                          std::optional<std::string> strategy,
                                          std::optional<PrefillUnits> prefill_units,
                                          OrchestratorState& orchestrator_state);

}  // namespace zr::execution::commands
