// initialize(), initialize_report_managers() and submit_procedure(): what
// turns a created orchestrator into a planned run.
#include <map>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/uuid.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/orchestrator/planning/run_plan.h"
#include "python/environment.h"
#include "runtime/thread.h"

namespace zr::execution::orchestrator {

// Prepares the Python environment and brings up all workers on its interpreter. Workers may be
// started early on the interpreter already there, uv then confirms or changes it, and one thread
// per worker either takes over the early start or starts afresh. The stop token taken first is the
// one kill_starting_workers() fires, so a single stop reaches the early starts, the uv step, the
// plug starts and the worker starts.
Status<> Orchestrator::initialize() {
  std::stop_token stop;
  {
    std::lock_guard lock(starting_workers->mutex);
    stop = starting_workers->stop.get_token();
  }
  // An environment that is already there: the workers start with its
  // interpreter while uv checks it, silently, and are taken over when uv
  // left it as it was; otherwise they are stopped and start again with
  // what uv made.
  const std::optional<python::EnvironmentStamp> before = python::environment_stamp(procedure_dir);
  // Filled in worker order, so ahead[i] belongs to worker i; the starts below rely on that index.
  std::vector<std::unique_ptr<worker::Worker::AheadStart>> ahead;
  if (before) {
    std::shared_lock list_lock(workers->mutex);
    for (const std::shared_ptr<worker::Worker>& w : workers->workers)
      ahead.push_back(w->start_ahead(before->python, app_handle, stop));
  }
  Result<std::string> prepared = python::resolve_python_internal(procedure_dir, app_handle, stop);
  // An early start survives only if the path and the stamp are both unchanged. With no environment
  // beforehand, the list is already empty and every worker starts normally.
  if (!prepared || !before || *prepared != before->python || python::environment_stamp(procedure_dir) != before)
    ahead.clear();
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  const std::string python = std::move(*prepared);
  python_interpreter = python;
  {
    // From here the resolver built in create() returns this path instead of preparing the
    // environment for each plug start.
    std::lock_guard lock(plug_interpreter->mutex);
    plug_interpreter->path = python;
  }
  start_first_plugs_ahead(python, stop);

  std::unique_lock list_lock(workers->mutex);
  const std::vector<std::shared_ptr<worker::Worker>>& list = workers->workers;
  {
    // Published before a start thread exists, so that a concurrent kill finds the workers; until
    // now it finds an empty list and only the stop takes effect.
    std::lock_guard lock(starting_workers->mutex);
    starting_workers->workers = list;
  }
  // Each thread writes only its own element and the vector is read after the joins, so it needs no
  // lock.
  std::vector<Status<>> started(list.size());
  {
    std::vector<runtime::Thread> starts;
    starts.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      starts.emplace_back(fmt::format("worker-start-{}", i), [&, i](std::stop_token) {
        if (stop.stop_requested()) {
          started[i] = std::unexpected(std::string(kInitializeStoppedError));
          return;
        }
        // The size check comes first because a cleared `ahead` has no elements.
        if (i < ahead.size() && ahead[i]) {
          started[i] = list[i]->take_over(*ahead[i]);
        } else {
          started[i] = list[i]->start_with_python(python, app_handle, stop);
        }
      });
    }
    for (runtime::Thread& t : starts) t.join();
  }
  ahead.clear();
  {
    std::lock_guard lock(starting_workers->mutex);
    starting_workers->workers.clear();
  }
  if (stop.stop_requested()) {
    // A start that stored its process just after the kill looked at it.
    for (const std::shared_ptr<worker::Worker>& w : list) (void)w->force_shutdown();
  }
  // The error of the lowest-numbered failed worker is returned. The stop check after it covers a
  // stop that came when every start had succeeded.
  for (Status<>& s : started) {
    if (!s) return std::unexpected(std::move(s.error()));
  }
  if (stop.stop_requested()) return std::unexpected(std::string(kInitializeStoppedError));
  return {};
}

Status<> Orchestrator::initialize_report_managers(const std::filesystem::path& procedure_path,
                                                  std::span<const std::string> slots,
                                                  const planning::UnitInfos& units) {
  std::unique_lock lock(report_managers->mutex);
  // Managers of an earlier call go first. If a slot fails below, the slots before it stay in the
  // map.
  report_managers->by_slot.clear();
  for (const std::string& slot : slots) {
    const std::string report_run_id = new_uuid_v4().to_string();
    reports::ReportManager manager = TRY(reports::ReportManager::create(procedure_path));
    // A slot without a unit of its own reports none, never another slot's.
    TRY(manager.start_report(report_run_id, execution_id, slot, procedure, planning::unit_for_job(units, slot)));
    report_managers->by_slot.insert_or_assign(slot, std::move(manager));
  }
  return {};
}

Status<> Orchestrator::submit_procedure(std::span<const std::string> slots, const planning::UnitInfos& units,
                                        bool slot_first) {
  unit_infos = units;
  {
    // This lock is released before the run state is locked, so the two are not held together here.
    std::unique_lock rm_lock(resource_manager->mutex);
    resource_manager->manager->set_plug_scopes(planning::plug_scope_map(procedure));
  }
  std::unique_lock lock(state->mutex);
  // A planning error returns here, before the front end is told of a plan.
  events::ExecutionPlan plan = TRY(planning::plan_run(state->value, procedure, slots, slot_first, procedure_dir));
  planning::emit_execution_plan(app_handle, plan);
  return {};
}

}  // namespace zr::execution::orchestrator
