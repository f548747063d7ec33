/*
 * Builds an orchestrator with its shared parts, and holds the two paths other threads use on it:
 * delivering a completion and killing workers that are still starting. The parts are held by
 * shared pointers, so the plug resolver, for example, can keep the interpreter record by itself.
 * Both paths copy what they need under a lock and act after releasing it.
 */
#include "execution/orchestrator/orchestrator.h"

#include <utility>

#include "python/environment.h"

namespace zr::execution::orchestrator {

// Only builds objects; initialize() starts the workers. The directory and the secret are copied
// into the workers and the resource manager before they are moved into the orchestrator, so those
// moves must stay last.
Orchestrator Orchestrator::create(size_t worker_count, std::string procedure_dir, std::string execution_id,
                                  std::string run_id, procedure::schema::ProcedureDefinition procedure,
                                  std::string run_secret) {
  Orchestrator o;
  auto workers = std::make_shared<WorkerList>();
  workers->workers.reserve(worker_count);
  for (size_t i = 0; i < worker_count; ++i)
    workers->workers.push_back(std::make_shared<worker::Worker>(i, procedure_dir, run_secret));
  // The sender and the receiver below hold this same channel, so what one sends the other reads.
  auto channel = std::make_shared<CompletionChannel>();
  o.state = std::make_shared<SharedRunState>(workers->workers.size());
  o.workers = std::move(workers);
  o.resource_manager = std::make_shared<ResourceManagerCell>();
  o.plug_interpreter = std::make_shared<PreparedInterpreter>();
  // A plug start uses the interpreter initialize() prepared; before that
  // (or without it) it prepares the environment itself.
  plugs::PythonResolver resolve = [prepared = o.plug_interpreter](const std::filesystem::path& dir,
                                                                  shell::AppHandle* app,
                                                                  std::stop_token stop) -> Result<std::string> {
    {
      // The lock covers only the look at the path. Preparing the environment can take long and
      // runs without it, so initialize() can store its path meanwhile.
      std::lock_guard lock(prepared->mutex);
      if (!prepared->path.empty()) return prepared->path;
    }
    return python::resolve_python_internal(dir, app, std::move(stop));
  };
  o.resource_manager->manager = std::make_shared<plugs::ResourceManager>(
      procedure_dir, plugs::PlugServiceOptions{.run_secret = run_secret, .python = std::move(resolve)});
  o.report_managers = std::make_shared<reports::ReportWriters>();
  o.job_semaphore = std::make_shared<runtime::Semaphore>(kJobPermits);
  o.procedure_dir = std::move(procedure_dir);
  o.completion_tx = std::make_shared<CompletionSender>();
  o.completion_tx->channel = channel;
  o.completion_rx = std::move(channel);
  o.job_tasks = std::make_shared<JobTasks>();
  o.plug_teardowns = std::make_shared<JobTasks>();
  o.run_id = std::move(run_id);
  o.execution_id = std::move(execution_id);
  o.procedure = std::move(procedure);
  o.all_slots_plugs_created = std::make_shared<AllSlotsPlugsCreated>();
  o.slots_with_plugs_created = std::make_shared<SlotsWithPlugsCreated>();
  o.starting_workers = std::make_shared<StartingWorkers>();
  o.run_secret = std::move(run_secret);
  return o;
}

std::optional<types::UnitInfo> Orchestrator::unit_for_job(const job::Job& job) const {
  return planning::unit_for_job(unit_infos, job.slot_id);
}

// Offers the event to the in-place handler first and queues it only if there is none or it
// declines. Returns false when no channel is set or the channel refuses the event.
bool CompletionSender::send(JobCompletionEvent event) {
  std::shared_ptr<CompletionChannel> current;
  InPlace here;
  {
    // Both are copied so that the handler and the channel run without the lock, and a handler may
    // itself use this sender.
    std::lock_guard lock(mutex);
    current = channel;
    here = in_place;
  }
  // The event is not moved here, because it may still have to go to the channel.
  if (here && here(event)) return true;
  return current != nullptr && current->send(std::move(event));
}

void Orchestrator::kill_starting_workers() { kill_starting_workers(starting_workers); }

// Needs only the record, not an orchestrator, so a caller holding just the shared pointer can stop
// the starts.
void Orchestrator::kill_starting_workers(const std::shared_ptr<StartingWorkers>& record) {
  std::vector<std::shared_ptr<worker::Worker>> starting;
  {
    std::lock_guard lock(record->mutex);
    // Fired even when no worker is listed yet: initialize() may still be in its uv step, which
    // watches the same token.
    record->stop.request_stop();
    starting = record->workers;
  }
  // A start still in progress ends by the stop (its child is killed and the
  // slot left empty); one that already stored its process is killed here.
  for (const std::shared_ptr<worker::Worker>& w : starting) (void)w->force_shutdown();
}

}  // namespace zr::execution::orchestrator
