// File: cli/command_line_run.h
//
// The command-line run: one procedure from its file to its end without a
// window, its outcome turned into the process's exit status. It loads the
// procedure, creates the orchestrator without an application handle (no
// events, no operator prompts), starts the workers, checks the slot keys,
// creates one report writer per slot, plans the jobs, runs them and shuts
// the orchestrator down on every path that created it. Everything it has
// to say goes through the logging facade (target zintrover_studio_lib::cli).
//
// Choices of this mode: the procedure's own worker count (8 without an
// execution section), its slots by key ("SLOT_1" when it names none), its
// strategy, and the unit taken from the default values of its unit fields
// (no unit rule applies).
//
// Interrupts: a SIGINT or SIGTERM recorded in `interrupt` kills the run's
// processes (see cli/run_interrupt.h); the run then shuts down and returns
// 128 + the signal number (130, 143) whatever the jobs did.
//
// Thread: blocks the calling thread for the whole run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_interrupt.h"
#include "execution/events/execution_stats.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/orchestrator/planning/unit_for_job.h"
#include "execution/types/unit_info.h"
#include "procedure/schema/procedure.h"

namespace zr::cli {

// The worker count of a procedure without an execution section, and the
// one slot of a procedure that names none.
inline constexpr uint64_t kDefaultCliWorkers = 8;
inline constexpr std::string_view kDefaultSlotKey = "SLOT_1";

// run_command_line()
//
// The whole run; returns 0 (a run that did not fail, see run_failed), 1
// (any failure, a failed run) or 128 + signal after an interrupt.
int run_command_line(const std::string& procedure_path, RunInterrupt& interrupt);

// report_writers_error()
//
// The command line's text for a failed report set-up: a folder that could
// not be made is named ("Failed to create report directory
// <procedure_dir>/reports: Permission denied"); other texts unchanged.
std::string report_writers_error(const std::filesystem::path& procedure_dir, std::string_view error);

// procedure_directory()
//
// The directory part of the path; "." for a bare file name.
std::string procedure_directory(const std::filesystem::path& procedure_path);

// cli_slot_keys()
//
// The `key` of every slot in file order; {"SLOT_1"} when the procedure has
// no execution section or no slots.
std::vector<std::string> cli_slot_keys(const procedure::schema::ProcedureDefinition& procedure);

// has_blank_slot_key()
//
// Whether a key is empty or white space only (Unicode White_Space).
bool has_blank_slot_key(const std::vector<std::string>& keys);

// cli_unit_info()
//
// The unit of every slot: the unit fields' default values, the sub-units
// by key (a later entry with the same key wins; "" without a serial-number
// default; absent when none), status "active".
execution::types::UnitInfo cli_unit_info(const procedure::schema::ProcedureDefinition& procedure);

// passed_jobs()
//
// The jobs whose final attempt passed (outcome pass): cancelled and
// skipped jobs and the plug set-ups are not among them. Reads the run
// state under its lock.
uint64_t passed_jobs(execution::orchestrator::SharedRunState& run);

// failed_jobs()
//
// The attempts that failed: every stored attempt with an error, a time-out
// or the phase result STOP or FAIL (the statistics' failed_jobs, earlier
// attempts of a retried job included), and every final attempt with the
// outcome fail (a measurement outside its limits or never set; a retry
// that then passed takes it back). Reads the run state under its lock.
uint64_t failed_jobs(execution::orchestrator::SharedRunState& run);

// run_failed()
//
// Whether the run failed: a failed job (the statistics' failed_jobs), or a
// run verdict other than pass.
bool run_failed(const execution::events::ExecutionStats& stats);

// result_line()
//
// "Result: PASSED (3 passed, 0 failed)": FAILED when run_failed() or
// `failed` is not 0; the counts are `passed` (passed_jobs()) and `failed`
// (failed_jobs()).
std::string result_line(const execution::events::ExecutionStats& stats, uint64_t passed, uint64_t failed);

// interrupt_exit_status()
//
// 128 + the signal number.
int interrupt_exit_status(int signal);

}  // namespace zr::cli
