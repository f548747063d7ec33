// File: execution/orchestrator/execution/job_task.h
//
// The job task carries one attempt of one job on its worker, on a thread
// of the run's JobTasks that the launch (launch.cc) starts: it starts the
// plug services the job uses, runs the job under its time-out, shuts down
// and replaces a worker whose job timed out or whose process died, sends
// one JobCompletionEvent, gives the plug services back and drops the
// allocation guard last. A job with a time-out is warned once when it has
// run for three quarters of it: its warning point is counted back from the
// call's own deadline, a watchdog thread warns there while the call runs,
// and a call that ended past the point before the watchdog's thread got to
// it (a busy machine) gets the warning from the task, before its time-out
// is handled.
//
// Ownership and threads: run_job_task() owns everything in JobTaskInputs
// (shared handles, never the Orchestrator, which may move). It blocks its
// thread for the whole attempt. Its stop token (a kill of the run) goes to
// the worker call, which then ends at once; after a stop the task replaces
// no worker but still sends its event (a closed channel drops it).
//
// Locks: the run state's read lock and the worker list's locks are taken
// one at a time, never nested and never held while a worker is started,
// stopped or killed or while the job runs. The time-out is known only from
// the worker's own deadline error with the deadline passed.
//
// Example:
//   tasks->spawn("job-task", [in = std::move(inputs)](std::stop_token stop) mutable {
//     run_job_task(std::move(in), stop);
//   });
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "execution/job/job.h"
#include "execution/orchestrator/orchestrator.h"
#include "execution/reports/report_writers.h"
#include "execution/worker/worker.h"
#include "plugs/guard.h"
#include "plugs/manager.h"
#include "runtime/deadline.h"
#include "shell/app_handle.h"

namespace zr::execution::orchestrator::execution {

// The log target of the launch, the job task and its watchdog.
inline constexpr std::string_view kExecutionLogTarget = "zintrover_studio_lib::execution::orchestrator::execution";
// The graceful stop a timed-out worker gets before its group is killed.
inline constexpr uint64_t kTimedOutWorkerShutdownMs = 500;

// JobTaskInputs
//
// What the launch moves into one job task.
struct JobTaskInputs {
  job::Job job;
  // Not owned; outlives the run. nullptr in the command-line run.
  shell::AppHandle* app = nullptr;
  std::shared_ptr<worker::Worker> worker;
  uint64_t worker_id = 0;
  // For replacement workers.
  std::string procedure_dir;
  std::string run_secret;
  // Empty: a replacement prepares the environment itself.
  std::string python_interpreter;
  // The run's execution id (the worker closes its prompts by it).
  std::string execution_id;
  // Present when the job lists plugs; dropped last.
  std::optional<plugs::ResourceGuard> guard;
  std::shared_ptr<WorkerList> workers;
  std::shared_ptr<reports::ReportWriters> report_managers;
  plugs::PlugConfigs plug_configs;
  std::shared_ptr<ResourceManagerCell> resource_manager;
  std::shared_ptr<CompletionSender> completion_tx;
  std::shared_ptr<SharedRunState> state;
};

// run_job_task()
//
// One attempt from start to end (see the file comment). Sends no event
// when the worker list is empty at the start or after a time-out (the run
// was shut down).
void run_job_task(JobTaskInputs in, std::stop_token stop);

// slot_text()
//
// The slot id, or "<shared>" for a job without one.
std::string slot_text(const std::optional<std::string>& slot_id);

// watchdog_delay_ms()
//
// The watchdog's warning point, T * 75 / 100 truncated (1001 gives 750),
// computed without overflow for any T.
uint64_t watchdog_delay_ms(uint64_t timeout_ms);

// deadline_after_ms()
//
// A deadline `ms` from now; never when that is not representable.
runtime::Deadline deadline_after_ms(uint64_t ms);

// has_crash_marker()
//
// Whether a worker's error text says its process broke: it contains "IPC
// error", "Connection closed" or "Broken pipe" (case-sensitive).
bool has_crash_marker(std::string_view error);

}  // namespace zr::execution::orchestrator::execution
