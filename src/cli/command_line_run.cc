/*
 * Takes one procedure from its path to a process exit status. run_command_line loads it, works out
 * the directory, ids and secret, and hands the orchestrator it creates to run_orchestrator, which
 * attaches the interrupt, starts the workers, sets up the reports, submits the jobs and executes
 * them, in that order. The interrupt is polled between stages, and once the jobs have run a
 * recorded signal replaces the status they earned. The verdict joins two sources: the statistics
 * from execute_all and counts read from the stored results under the run state's lock.
 */
#include "cli/command_line_run.h"

#include <signal.h>

#include <optional>
#include <shared_mutex>
#include <utility>

#include <fmt/format.h>

#include "cli/console_logger.h"
#include "core/log.h"
#include "core/unicode.h"
#include "core/uuid.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/orchestrator/stats/final_attempts.h"
#include "execution/state/run_index.h"
#include "grpc_process/run_secret.h"
#include "procedure/loader/loader.h"
#include "process/subreaper.h"

namespace zr::cli {

using execution::orchestrator::Orchestrator;
using procedure::schema::ExecutionStrategy;
using procedure::schema::ProcedureDefinition;

namespace {

std::string_view signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

// The interrupted run's exit, once everything it started is shut down.
int interrupted(int signal) {
  ZR_LOG(Error, kLogTarget, "Run interrupted by {}", signal_name(signal));
  return interrupt_exit_status(signal);
}

// Gives nullopt both for an absent field and for a field without a default. A default written as
// '' stays an empty string, so the two cases remain distinct in the unit.
std::optional<std::string> default_of(const std::optional<procedure::schema::UnitFieldConfig>& field) {
  if (!field) return std::nullopt;
  return field->default_value;
}

// `dir` made absolute against the current directory (unchanged when that
// cannot be read). Workers run inside the procedure directory, so an
// interpreter path relative to the caller's directory would not be found
// there.
std::string absolute_directory(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return dir;
  // An absolute `dir` replaces `cwd` in the join, so it only gets normalized. With cwd /work, "."
  // becomes "/work/." and then "/work/"; the loop below drops that last slash but stops at one
  // character, so the root stays "/".
  std::filesystem::path full = (cwd / dir).lexically_normal();
  std::string text = full.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The run from the created orchestrator on; returns the exit status before
// an interrupt is taken into account.
int run_orchestrator(Orchestrator& o, RunInterrupt& interrupt, const std::string& procedure_path,
                     const ProcedureDefinition& procedure, uint64_t worker_count) {
  // Attached before initialize(), so the interrupt already has the orchestrator while workers are
  // starting. The caller owns `o`, which therefore outlives this attachment.
  RunInterrupt::Attached attached(interrupt, o);
  // False without an execution section. The same value goes into the expected layout and into
  // submit_procedure, so the early plug start and the real plan agree on the order.
  const bool slot_first = procedure.execution && procedure.execution->strategy == ExecutionStrategy::SlotFirst;
  // The plugs the first jobs need start beside the workers.
  o.expected_layout = execution::orchestrator::RunLayout{cli_slot_keys(procedure), slot_first};
  // The result is kept but judged only after the interrupt check: a signal during start can itself
  // make initialization fail, and that must end as an interruption (130 or 143), not as a worker
  // failure (1).
  Status<> init = o.initialize();
  attached.started();
  if (std::optional<int> sig = interrupt.signal()) {
    (void)o.shutdown(nullptr);
    return interrupted(*sig);
  }
  if (!init) {
    ZR_LOG(Error, kLogTarget, "Failed to initialize workers: {}", init.error());
    (void)o.shutdown(nullptr);
    return 1;
  }

  std::vector<std::string> slots = cli_slot_keys(procedure);
  if (has_blank_slot_key(slots)) {
    ZR_LOG(Error, kLogTarget, "Slot names cannot be empty");
    (void)o.shutdown(nullptr);
    return 1;
  }
  ZR_LOG(Info, kLogTarget, "Workers: {} | Slots: {}", worker_count, slots.size());

  const execution::types::UnitInfo unit = cli_unit_info(procedure);
  execution::orchestrator::planning::UnitInfos units;
  // Every slot gets its own copy of the one unit. A repeated slot key would leave a single entry
  // here while `slots` keeps both.
  for (const std::string& slot : slots) units.insert_or_assign(slot, unit);

  // The run goes on without them (slots left without a writer get no
  // report), but it cannot end in success: a script must never take a run
  // without its report for a pass.
  const Status<> reports = o.initialize_report_managers(procedure_path, slots, units);
  if (!reports)
    ZR_LOG(Error, kLogTarget, "Failed to create report writers: {}",
           report_writers_error(o.procedure_dir, reports.error()));

  if (Status<> submitted = o.submit_procedure(slots, units, slot_first); !submitted) {
    ZR_LOG(Error, kLogTarget, "Failed to submit procedure: {}", submitted.error());
    (void)o.shutdown(nullptr);
    return 1;
  }

  // Failure is the starting value, so a skipped or failed execution needs no assignment; only the
  // branch with statistics can turn it into 0.
  int status = 1;
  if (!interrupt.signal()) {
    Result<execution::events::ExecutionStats> stats = o.execute_all(nullptr);
    if (interrupt.signal()) {
      // Killed mid-run: the figures say nothing about the jobs.
    } else if (stats) {
      // Counted once, so the logged line and the exit status rest on the same figure.
      const uint64_t failed = failed_jobs(*o.state);
      ZR_LOG(Info, kLogTarget, "{}", result_line(*stats, passed_jobs(*o.state), failed));
      // Success needs clean statistics, no failed attempt and working reports. The stored count
      // can add to the statistics: a final attempt outside its limits makes `failed` 1, and so the
      // status 1, even when stats.failed_jobs is 0.
      status = run_failed(*stats) || failed > 0 || !reports ? 1 : 0;
    } else {
      ZR_LOG(Error, kLogTarget, "Execution failed: {}", stats.error());
    }
  }
  (void)o.shutdown(nullptr);
  // Polled again after shutdown, so a signal that arrives while the orchestrator is closing also
  // decides the exit status.
  if (std::optional<int> sig = interrupt.signal()) return interrupted(*sig);
  return status;
}

}  // namespace

// Both prefixes end in ": ", so cutting them off leaves just the reason. The folder is rebuilt
// from `procedure_dir`, since it is not taken from the error text; the first matching prefix
// returns at once.
std::string report_writers_error(const std::filesystem::path& procedure_dir, std::string_view error) {
  for (std::string_view prefix : {"Failed to create reports directory: ", "Failed to create report directory: "}) {
    if (!error.starts_with(prefix)) continue;
    const std::filesystem::path folder = procedure_dir / "reports";
    return fmt::format("Failed to create report directory {}: {}", folder.string(), error.substr(prefix.size()));
  }
  return std::string(error);
}

std::string procedure_directory(const std::filesystem::path& procedure_path) {
  std::filesystem::path parent = procedure_path.parent_path();
  if (parent.empty()) return ".";
  return parent.string();
}

// The result holds at least one key. Blank and repeated keys pass through unchanged;
// has_blank_slot_key() is the check for blank ones.
std::vector<std::string> cli_slot_keys(const ProcedureDefinition& procedure) {
  std::vector<std::string> keys;
  if (procedure.execution) {
    for (const auto& slot : procedure.execution->slots) keys.push_back(slot.key);
  }
  if (keys.empty()) keys.emplace_back(kDefaultSlotKey);
  return keys;
}

bool has_blank_slot_key(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (unicode::trim(key).empty()) return true;
  }
  return false;
}

execution::types::UnitInfo cli_unit_info(const ProcedureDefinition& procedure) {
  execution::types::UnitInfo unit;
  unit.status = "active";
  if (!procedure.unit) return unit;
  const procedure::schema::UnitConfig& config = *procedure.unit;
  unit.serial_number = default_of(config.serial_number);
  unit.part_number = default_of(config.part_number);
  unit.revision_number = default_of(config.revision_number);
  unit.batch_number = default_of(config.batch_number);
  if (config.sub_units) {
    // Collected in a local map first, so that an empty list leaves unit.sub_units absent instead
    // of set to an empty map.
    std::map<std::string, std::string> sub_units;
    for (const auto& item : *config.sub_units)
      sub_units.insert_or_assign(item.get_key(), default_of(item.serial_number).value_or(""));
    if (!sub_units.empty()) unit.sub_units = std::move(sub_units);
  }
  return unit;
}

uint64_t passed_jobs(execution::orchestrator::SharedRunState& run) {
  // Held across the whole loop, because the final attempts are reached through pointers while
  // other threads may change the run state.
  std::shared_lock lock(run.mutex);
  uint64_t passed = 0;
  for (const execution::job::JobResult* r :
       execution::orchestrator::stats::get_final_attempts(run.value.results, run.value.job_info))
    passed += r->outcome == execution::job::Outcome::Pass;
  return passed;
}

uint64_t failed_jobs(execution::orchestrator::SharedRunState& run) {
  std::shared_lock lock(run.mutex);
  uint64_t failed = 0;
  // First pass: every stored attempt, superseded ones included. The second pass skips what this
  // one counted, so a final attempt that returned FAIL adds 1, not 2, while an error followed by a
  // passing retry still adds 1.
  for (const auto& [id, r] : run.value.results) failed += execution::state::counts_as_failed(r);
  // A failed limit counts where it decided its phase: one that a retry
  // then passed does not.
  for (const execution::job::JobResult* r :
       execution::orchestrator::stats::get_final_attempts(run.value.results, run.value.job_info))
    failed += r->outcome == execution::job::Outcome::Fail && !execution::state::counts_as_failed(*r);
  return failed;
}

bool run_failed(const execution::events::ExecutionStats& stats) {
  // An absent verdict does not fail the run; then the failed-job count decides alone.
  return stats.failed_jobs > 0 || (stats.run_outcome && *stats.run_outcome != execution::job::Outcome::Pass);
}

std::string result_line(const execution::events::ExecutionStats& stats, uint64_t passed, uint64_t failed) {
  return fmt::format("Result: {} ({} passed, {} failed)", run_failed(stats) || failed > 0 ? "FAILED" : "PASSED",
                     passed, failed);
}

int interrupt_exit_status(int signal) { return 128 + signal; }

int run_command_line(const std::string& procedure_path, RunInterrupt& interrupt) {
  Result<ProcedureDefinition> loaded = procedure::loader::load_procedure_definition(procedure_path);
  if (!loaded) {
    ZR_LOG(Error, kLogTarget, "Failed to load procedure: {}", loaded.error());
    return 1;
  }
  ProcedureDefinition procedure = std::move(*loaded);
  // Nothing has been started yet, so this exit needs no shutdown.
  if (std::optional<int> sig = interrupt.signal()) return interrupted(*sig);

  const std::string dir = absolute_directory(procedure_directory(procedure_path));
  // Applies only when the whole execution section is missing; a section that lists just slots
  // still supplies its own `workers` value.
  uint64_t worker_count = kDefaultCliWorkers;
  if (procedure.execution) {
    worker_count = procedure.execution->workers;
  } else {
    ZR_LOG(Warn, kLogTarget, "No execution section found in procedure, defaulting to {} workers", kDefaultCliWorkers);
  }

  const std::string execution_id = new_uuid_v4().to_string();
  const std::string run_id = new_uuid_v4().to_string();
  // Made before the orchestrator exists, so a failure here can return without shutting anything
  // down. The secret is then moved into the orchestrator.
  Result<std::string> secret = grpc_process::make_run_secret();
  if (!secret) {
    ZR_LOG(Error, kLogTarget, "Failed to create the run secret: {}", secret.error());
    return 1;
  }

  Orchestrator o = Orchestrator::create(worker_count, dir, execution_id, run_id, procedure, std::move(*secret));
  // The status is stored rather than returned directly, so the leftover processes are killed on
  // success, failure and interrupt alike, after run_orchestrator has shut the orchestrator down.
  const int status = run_orchestrator(o, interrupt, procedure_path, procedure, worker_count);
  // What the run's processes left behind (adopted by the back end, a child
  // subreaper) ends with the run.
  process::kill_adopted();
  return status;
}

}  // namespace zr::cli
