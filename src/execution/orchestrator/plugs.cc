// Plug set-up per job: the all-slots plugs once per run, each slot's plugs
// once per slot, before the first job that calls for them; the plug
// processes of the first set-ups started ahead beside the workers; and the
// plug configurations and display names the set-up and the job start use.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "core/log.h"
#include "execution/orchestrator/planning/first_plug_setups.h"
#include "execution/orchestrator/planning/run_plan.h"
#include "execution/orchestrator/orchestrator.h"

namespace zr::execution::orchestrator {
namespace {

using procedure::schema::PlugDefinition;
using procedure::schema::Scope;
using procedure::schema::StageScope;

constexpr std::string_view kTarget = "zintrover_studio_lib::execution::orchestrator::plugs";

bool lists_plug_of_scope(const job::Job& job, const std::vector<PlugDefinition>& plugs, Scope scope) {
  for (const PlugDefinition& p : plugs) {
    if (p.scope != scope) continue;
    if (std::find(job.available_plugs.begin(), job.available_plugs.end(), p.key) != job.available_plugs.end())
      return true;
  }
  return false;
}

// The first plug of `scope` whose reference does not resolve, as the
// set-up's error: such a plug cannot be created, so its scope's set-up
// fails rather than go on without it.
std::optional<std::string> unresolved_plug(const std::vector<PlugDefinition>& plugs, Scope scope,
                                           const std::string& procedure_dir) {
  for (const PlugDefinition& p : plugs) {
    if (p.scope != scope) continue;
    if (Result<doc::Node> config = p.to_config_json(procedure_dir); !config)
      return fmt::format("Failed to get config for plug '{}': {}", p.key, config.error());
  }
  return std::nullopt;
}

}  // namespace

plugs::PlugConfigs Orchestrator::get_all_plug_configs() const {
  plugs::PlugConfigs configs;
  for (const PlugDefinition& p : procedure.plugs) {
    Result<doc::Node> config = p.to_config_json(procedure_dir);
    if (!config) {
      ZR_LOG(Error, kTarget, "Failed to get config for plug '{}': {}", p.key, config.error());
      continue;
    }
    configs.insert_or_assign(p.key, std::move(*config));
  }
  return configs;
}

std::map<std::string, std::string> Orchestrator::get_plug_display_names() const {
  std::map<std::string, std::string> names;
  for (const PlugDefinition& p : procedure.plugs) names.insert_or_assign(p.key, p.name);
  return names;
}

plugs::PlugConfigs Orchestrator::get_plug_configs_for_job(const job::Job& job) const {
  plugs::PlugConfigs configs;
  for (const std::string& key : job.available_plugs) {
    auto it = std::find_if(procedure.plugs.begin(), procedure.plugs.end(),
                           [&](const PlugDefinition& p) { return p.key == key; });
    if (it == procedure.plugs.end()) {
      ZR_LOG(Warn, kTarget, "WARNING: Warning: Plug '{}' required by job '{}' not found in procedure definition", key,
             job.phase_name);
      continue;
    }
    Result<doc::Node> config = it->to_config_json(procedure_dir);
    if (!config) {
      ZR_LOG(Error, kTarget, "Failed to get config for plug '{}': {}", key, config.error());
      continue;
    }
    configs.insert_or_assign(key, std::move(*config));
  }
  return configs;
}

void Orchestrator::start_first_plugs_ahead(const std::string& python, std::stop_token stop) {
  if (!expected_layout || procedure.plugs.empty() || stop.stop_requested()) return;
  const planning::FirstPlugSetups first =
      planning::first_plug_setups(procedure, expected_layout->slots, expected_layout->slot_first);
  if (!first.all_slots && first.slots.empty()) return;
  // A plug that cannot be made fails its scope's set-up, which says so.
  if (unresolved_plug(procedure.plugs, Scope::All, procedure_dir) ||
      unresolved_plug(procedure.plugs, Scope::Each, procedure_dir))
    return;
  const plugs::PlugConfigs configs = get_all_plug_configs();
  const std::map<std::string, std::string> names = get_plug_display_names();
  std::shared_ptr<plugs::ResourceManager> manager;
  {
    std::shared_lock rm_lock(resource_manager->mutex);
    manager = resource_manager->manager;
  }
  if (!manager) return;
  manager->set_plug_scopes(planning::plug_scope_map(procedure));
  if (first.all_slots) manager->start_procedure_plugs_ahead(configs, names, python, app_handle, stop);
  for (const std::string& slot : first.slots)
    manager->start_slot_plugs_ahead(slot, configs, names, python, app_handle, stop);
}

void Orchestrator::emit_plug_scope_event(std::string_view status) { count_plug_scope_event(*state, status); }

void Orchestrator::count_plug_scope_event(SharedRunState& state, std::string_view status) {
  if (status != "pass" && status != "error") return;
  std::unique_lock lock(state.mutex);
  ++state.value.completed_job_count;
}

void Orchestrator::tear_down_slot_plugs_aside(std::string slot, shell::AppHandle* app) {
  std::shared_ptr<plugs::ResourceManager> manager;
  {
    std::shared_lock rm_lock(resource_manager->mutex);
    manager = resource_manager->manager;
  }
  if (!manager) return;
  // Without the cell's lock: the manager guards its own tables, every job
  // launch takes that lock, and a plug may take seconds to stop. Nothing
  // else touches this slot's plugs now; the run's end, the shutdown and
  // the kill join this task before they tear down what is left.
  plug_teardowns->spawn(
      "plug-teardown", [manager = std::move(manager), state = state, workers = workers, reports = report_managers,
                        run_id = run_id, start = start_time, slot = std::move(slot), app](std::stop_token) {
        if (!manager->has_each_scope_plugs(slot)) return;
        // Reports a plug that fails to stop itself and always succeeds.
        (void)manager->destroy_each_scope_plugs(slot, app);
        count_plug_scope_event(*state, "pass");
        if (app != nullptr)
          emit_stats_snapshot(*app, stats_of(*state, *workers, *reports, run_id, start, std::nullopt));
      });
}

void Orchestrator::join_plug_teardowns() {
  if (plug_teardowns) plug_teardowns->join_all();
}

Status<> Orchestrator::ensure_plugs_created_for_job(const job::Job& job, shell::AppHandle* app) {
  const bool all_slots = job.stage_scope == StageScope::SetupAll || lists_plug_of_scope(job, procedure.plugs, Scope::All);
  const bool per_slot =
      job.slot_id && (job.stage_scope == StageScope::SetupEach || lists_plug_of_scope(job, procedure.plugs, Scope::Each));

  if (all_slots) {
    std::unique_lock flag_lock(all_slots_plugs_created->mutex);
    if (!all_slots_plugs_created->value) {
      ZR_LOG(Info, kTarget, "Creating all-slots plugs before phase '{}'", job.phase_name);
      std::unique_lock rm_lock(resource_manager->mutex);
      plugs::ResourceManager& rm = *resource_manager->manager;
      rm.teardown_manual_plugs(app);
      emit_plug_scope_event("running");
      Result<void> created = [&]() -> Result<void> {
        if (std::optional<std::string> e = unresolved_plug(procedure.plugs, Scope::All, procedure_dir))
          return std::unexpected(std::move(*e));
        return rm.create_procedure_plugs(get_all_plug_configs(), get_plug_display_names(), app);
      }();
      if (!created) {
        emit_plug_scope_event("error");
        return std::unexpected(fmt::format("Failed to create all-slots plugs: {}", created.error()));
      }
      ZR_LOG(Info, kTarget, "Successfully created all-slots plugs");
      emit_plug_scope_event("pass");
      all_slots_plugs_created->value = true;
    }
  }

  if (per_slot) {
    const std::string& slot = *job.slot_id;
    std::unique_lock set_lock(slots_with_plugs_created->mutex);
    if (slots_with_plugs_created->value.contains(slot)) return {};
    ZR_LOG(Info, kTarget, "Creating each-slot plugs for {} before phase '{}'", slot, job.phase_name);
    emit_plug_scope_event("running");
    std::unique_lock rm_lock(resource_manager->mutex);
    Result<void> created = [&]() -> Result<void> {
      if (std::optional<std::string> e = unresolved_plug(procedure.plugs, Scope::Each, procedure_dir))
        return std::unexpected(std::move(*e));
      return resource_manager->manager->create_slot_plugs(slot, get_all_plug_configs(), get_plug_display_names(), app);
    }();
    if (!created) {
      emit_plug_scope_event("error");
      return std::unexpected(fmt::format("Failed to create each-slot plugs for {}: {}", slot, created.error()));
    }
    ZR_LOG(Info, kTarget, "Successfully created each-slot plugs for {}", slot);
    emit_plug_scope_event("pass");
    slots_with_plugs_created->value.insert(slot);
  }
  return {};
}

}  // namespace zr::execution::orchestrator
