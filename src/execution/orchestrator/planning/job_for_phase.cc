/*
 * Turns one phase definition into a job. The UI settings, plug keys and retry values are prepared
 * once, then handed to the one factory call that fits how the phase runs: Python, shell command,
 * or neither, which becomes a native job. Each path returns at once, so the prepared values are
 * moved only once.
 */
#include "execution/orchestrator/planning/job_for_phase.h"

#include <utility>

#include "core/log.h"
#include "features/operator_ui/conversion.h"
#include "serde/decode.h"

namespace zr::execution::orchestrator::planning {
namespace {

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::jobs";

// ["a", "b"]: each key quoted and escaped, as debug lines list texts.
std::string quoted_list(const std::vector<std::string>& keys) {
  // For the keys psu and dmm this builds ["psu", "dmm"]; an empty list gives [].
  std::string out = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += serde::debug_quoted(keys[i]);
  }
  out += "]";
  return out;
}

}  // namespace

job::Job create_job_for_phase(const procedure::schema::PhaseDefinition& phase, std::optional<std::string> slot_id,
                              procedure::schema::StageScope stage_scope, const std::vector<std::string>& depends_on,
                              const job::JobIndex& job_index, std::string_view procedure_dir,
                              std::span<const procedure::schema::PlugDefinition> plugs) {
  features::operator_ui::UiConfig ui = features::operator_ui::convert_ui_config(phase.ui);
  if (!ui.components.empty())
    ZR_LOG(Debug, kTarget, "🎨 Creating job for phase '{}' with {} UI components", phase.name, ui.components.size());

  // Every plug passed in is listed by key, with no filtering by scope or slot. The log line must
  // come before the returns below, which move the keys away.
  std::vector<std::string> plug_keys;
  plug_keys.reserve(plugs.size());
  for (const auto& plug : plugs) plug_keys.push_back(plug.key);
  ZR_LOG(Debug, kTarget, "DEBUG: Creating job for phase '{}' with {} available plugs: {}", phase.name,
         plug_keys.size(), quoted_list(plug_keys));

  // Both stay empty when the phase has no retry block, which keeps "not set" distinct from a limit
  // of zero.
  std::optional<uint64_t> retry_limit;
  std::optional<uint64_t> retry_delay;
  if (phase.retry) {
    retry_limit = phase.retry->limit;
    retry_delay = phase.retry->delay;
  }

  // Tested first, so a phase with both a Python target and an executable becomes a Python job.
  if (phase.python) {
    return job::Job::create(std::move(slot_id), phase.key, phase.name, stage_scope, phase.python->get_module(),
                            phase.python->get_callable_name(), depends_on, std::move(plug_keys), std::move(ui),
                            phase.timeout, retry_limit, retry_delay, job_index, phase.measurements);
  }
  // Only this path uses procedure_dir, copied into a string of its own, and the phase's
  // measurements are not passed on.
  if (phase.executable) {
    return job::Job::create_shell(std::move(slot_id), phase.key, phase.name, stage_scope, phase.executable->command,
                                  depends_on, std::move(plug_keys), std::move(ui), phase.timeout, retry_limit,
                                  retry_delay, job_index, phase.executable->shell,
                                  phase.executable->working_directory, std::string(procedure_dir));
  }
  // Module and callable are empty because there is no code to call; measurements still go along.
  // The runtime is not an argument of create, so it is set on the finished job.
  job::Job job = job::Job::create(std::move(slot_id), phase.key, phase.name, stage_scope, "", "", depends_on,
                                  std::move(plug_keys), std::move(ui), phase.timeout, retry_limit, retry_delay,
                                  job_index, phase.measurements);
  job.runtime = job::JobRuntime::Native;
  return job;
}

}  // namespace zr::execution::orchestrator::planning
