// File: execution/worker/worker.h
//
// Worker is one worker slot of a run: a number, the procedure directory,
// and a process slot that holds at most one running Python worker process
// (a GrpcProcess<WorkerClient> running python/zr_worker.py). It runs one
// job at a time with execute_job(): a Python phase on that process, a
// shell-command phase as a child of the back end (run_shell_phase), or an
// operator-only phase inside the back end (execute_native_phase), and hands
// back one JobResult per attempt.
//
// Lifecycle: created empty -> start()/start_with_python() fill the slot
// (replacing, and so killing, a process already there) -> shutdown(),
// shutdown_with_timeout() or force_shutdown() empty it again. A stopped
// worker can be started again. Destroying a Worker kills its process group
// and reaps the process.
//
// The worker process: the procedure environment's interpreter running the
// worker script with the canonical procedure directory as its one argument
// and working directory, "WORKER_ID" set to the worker's number, and the
// run secret in its environment. Its standard error (and any later standard
// output) is forwarded line by line to the log as warn records "Worker {}
// Python stderr: {}" (trimmed; blank lines skipped), read lossily to its
// end on the process handle's own reader thread.
//
// Threads and locks: every member blocks its caller; call them from a job's
// or a stopper's own thread, never the Pool. The process slot is a
// std::shared_mutex: a start takes it for writing only to store the new
// process, a stop for the whole stop, and a Python phase for reading only
// while it copies the client, so a running job never delays a stop (its
// call then fails when the process goes) and a job that begins during a
// stop finds the slot empty afterwards. Jobs of one worker run one at a
// time (the caller's rule); different workers share nothing.
//
// Python phases go to the process on one ExecutePhases call that the worker
// keeps open between phases (the idle stream, for the process it was opened
// on); a phase takes it out while it runs and puts it back unless it broke.
// A stop drops the idle stream first, so the process's graceful stop does
// not wait for that call.
//
// Not copyable or movable (the orchestrator holds workers by pointer).
//
// Example:
//   Worker w(0, procedure_dir, run_secret);
//   TRY(w.start_with_python(python, app));
//   Result<JobResult> r = w.execute_job(std::move(job), {.app = app, .report_writers = writers,
//                                                       .run_id = execution_id, .stop = stop,
//                                                       .deadline = Deadline::after(timeout)});
//   (void)w.shutdown_with_timeout(1000);
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "execution/job/job.h"
#include "execution/job/job_result.h"
#include "execution/reports/report_writers.h"
#include "execution/worker/job_command.h"
#include "grpc_process/grpc_process.h"
#include "grpc_process/held_output.h"
#include "grpc_process/worker_client.h"
#include "runtime/deadline.h"
#include "runtime/thread.h"
#include "shell/app_handle.h"

namespace zr::execution::worker {

// The grace a graceful stop gives the process after its Shutdown call.
inline constexpr uint32_t kShutdownGraceSeconds = 5;

inline constexpr std::string_view kWorkerNotStartedError = "gRPC worker not started";
// A Python phase abandoned by its caller: the call was cancelled and has
// ended; the worker process itself is left as it is.
inline constexpr std::string_view kPythonPhaseStoppedError =
    "Python phase was stopped before it ended; its call was cancelled";
inline constexpr std::string_view kPythonPhaseTimedOutError =
    "Python phase did not end in time; its call was cancelled";

// is_deadline_error()
//
// Whether `error` is the text execute_job() returns when the deadline of
// its context ended the attempt (a Python, shell or operator-only phase).
bool is_deadline_error(std::string_view error);

// JobContext
//
// What one job attempt runs with besides its job.
struct JobContext {
  // Emits prompts and interface updates; nullptr in the command-line mode.
  ::zr::shell::AppHandle* app = nullptr;
  // The job's plug instances (Python phases only).
  PlugEndpoints plug_endpoints = {};
  // The run's report writers; attachments of a Python phase go there.
  // None: attachments are dropped.
  std::shared_ptr<reports::ReportWriters> report_writers = nullptr;
  // The run's execution id: the end of the run closes its prompts only.
  std::string run_id = {};
  // Fires when the caller abandons the attempt (a stop or kill of the run).
  std::stop_token stop = {};
  // The job's time-out: the attempt is abandoned when it passes.
  ::zr::runtime::Deadline deadline = ::zr::runtime::Deadline::never();
};

class Worker {
 public:
  // Worker::Worker()
  //
  // An empty slot. `procedure_dir` is kept as given and canonicalised anew
  // at every start; `run_secret` goes to every process it starts.
  Worker(uint64_t id, std::string procedure_dir, std::string run_secret);
  ~Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  uint64_t id() const { return id_; }
  const std::string& procedure_dir() const { return procedure_dir_; }

  // Worker::start()
  //
  // Canonicalises the procedure directory ("Failed to canonicalize
  // procedure dir: {}"), prepares its environment with
  // resolve_python_internal() (its error unchanged), then
  // start_with_python() with that interpreter. `stop` ends the preparation
  // and the wait for the start-up line early.
  [[nodiscard]] Status<> start(::zr::shell::AppHandle* app, std::stop_token stop = {});

  // Worker::start_with_python()
  //
  // Starts the worker process with `python` and stores it in the slot (a
  // process already there is killed with its group). The script is the
  // resource "python/zr_worker.py" of `app` ("Failed to resolve
  // zr_worker.py: {}"; not tested for existence), or without `app` the one
  // beside the executable (find_worker_script_cli()). Errors: "Failed to
  // canonicalize procedure dir: {}", those two, and the start's of
  // GrpcProcess unchanged; the slot stays as it was on every error.
  [[nodiscard]] Status<> start_with_python(const std::string& python, ::zr::shell::AppHandle* app,
                                           std::stop_token stop = {});

  using Process = ::zr::grpc_process::GrpcProcess<::zr::grpc_process::WorkerClient>;

  // AheadStart: a worker process started by start_ahead() and not yet
  // taken over. Destroying one stops its start-up and kills its process;
  // its output is never shown.
  struct AheadStart {
    std::filesystem::path script;
    std::shared_ptr<::zr::grpc_process::HeldOutput> output;
    // Written by the start-up thread as it ends; read only after its join.
    std::optional<Result<Process>> process;
    ::zr::runtime::Thread thread;  // stopped and joined when destroyed
    // The caller's stop ends the start-up too. Declared last: gone first.
    std::optional<::zr::runtime::StopLink> on_caller_stop;
  };

  // Worker::start_ahead()
  //
  // Begins start_with_python()'s start of a process with `python` on a
  // thread of its own, for a take_over() to come (a run starts its workers
  // while uv checks an environment that is already there), silently: no log
  // line, its output held (grpc_process::HeldOutput), the slot untouched.
  // `stop` cuts the start-up short. nullptr when the procedure directory or
  // the script cannot be found (the start that follows says so).
  [[nodiscard]] std::unique_ptr<AheadStart> start_ahead(const std::string& python, ::zr::shell::AppHandle* app,
                                                        std::stop_token stop = {});

  // Worker::take_over()
  //
  // Ends start_with_python() for the process `ahead` started: its debug
  // lines, the output held so far and then as it comes, its error (the
  // start's of GrpcProcess, unchanged), and on success the slot. Waits for
  // the start-up; `ahead`'s stop cuts it short.
  [[nodiscard]] Status<> take_over(AheadStart& ahead);

  // Worker::find_worker_script_cli()
  //
  // "python/zr_worker.py" in the directory of the running executable, when
  // anything is there (links followed). Errors: "Failed to get current
  // executable path: {}", "Failed to get executable directory",
  // "zr_worker.py not found at {}. Ensure the Python resources are built."
  [[nodiscard]] static Result<std::filesystem::path> find_worker_script_cli();

  // Worker::shutdown()
  //
  // Graceful stop: the Shutdown call (bounded by kWorkerShutdownLimit), exit
  // checks every 100 ms for kShutdownGraceSeconds, then the warning "gRPC
  // process did not exit after 5.0s, killing process group" and SIGKILL to
  // the group. Empties the slot. Never fails; an empty slot returns at once.
  void shutdown();

  // Worker::shutdown_with_timeout()
  //
  // The graceful stop, given at most `limit_ms` milliseconds (a limit too
  // large to represent never passes); when the limit comes first the
  // process is force-killed instead and that result returned. A limit of 0
  // kills at once without the Shutdown call.
  [[nodiscard]] Status<> shutdown_with_timeout(uint64_t limit_ms);

  // Worker::force_shutdown()
  //
  // SIGKILL to the group, at most 500 ms for the exit; the slot is emptied
  // either way. Error: "Failed to kill process: {}".
  [[nodiscard]] Status<> force_shutdown();

  // Worker::pid() / port()
  //
  // The process in the slot (its id, or -1 when empty or reaped; its
  // announced port, or 0). For diagnostics and tests.
  pid_t pid() const;
  uint16_t port() const;

  // Worker::execute_job()
  //
  // Runs `job` by its kind and returns its result unchanged:
  //   Native  execute_native_phase (operator_phase.h)
  //   Python  execute_python_phase (below)
  //   Shell   run_shell_phase (execution/runtime/shell.h)
  // Logs "🎮 Worker {} executing {} phase: {}" at debug level first. A stop
  // or the deadline of `context` ends every kind at once with its error
  // text, leaving no child process and no prompt behind.
  [[nodiscard]] Result<job::JobResult> execute_job(job::Job job, const JobContext& context);

 private:
  // Worker::execute_python_phase()
  //
  // One attempt of a Python phase on the slot's process (python_phase.cc):
  // the form first (prompt registered before it is sent), the ExecutePhase
  // call on a copy of the client, the stream's events one by one
  // (attachments to the report writers, interface updates to the front
  // end), the operator's answer unless the result is terminal, then the
  // conversion and the bound values. Errors: kWorkerNotStartedError, "gRPC
  // ExecutePhase failed: {}", "gRPC stream error: {}" (with "Connection
  // closed" in it when the process died, followed by how it ended: " (worker
  // exited with status 7)", " (worker ended by signal 9 (SIGKILL))"), "Worker
  // stream ended without job
  // completion", "Empty event received from worker", the worker's own error
  // message, and the stop and time-out texts. Without a front end a form
  // that needs an answer ends a phase that would wait for one with the
  // result's error kNoOperatorInputError and outcome Error.
  [[nodiscard]] Result<job::JobResult> execute_python_phase(job::Job job, const JobContext& context);

  // What start_with_python() and start_ahead() both need: the canonical
  // procedure directory and the script, or their error.
  struct StartPlan {
    std::filesystem::path dir;
    std::filesystem::path script;
  };
  Result<StartPlan> plan_start(::zr::shell::AppHandle* app) const;
  ::zr::grpc_process::SpawnOptions spawn_options(const StartPlan& plan, const std::string& python) const;
  // Stores a started process in the slot (the one there is killed).
  void install(Process started);

  // Worker::with_exit_status()
  //
  // `error` of a call on `used` (the slot's process when the call began),
  // followed by how that process ended when the error is a lost connection
  // and the process ends within a short wait; `error` alone otherwise.
  std::string with_exit_status(std::string error, const Process* used) const;

  const uint64_t id_;
  const std::string procedure_dir_;
  const std::string run_secret_;
  // The process slot; see the file comment.
  mutable std::shared_mutex slot_mutex_;
  std::unique_ptr<Process> process_;  // null: empty
  // Counts the processes stored in the slot (guarded by `slot_mutex_`).
  uint64_t process_serial_ = 0;

  // The idle phase stream (see the file comment) and the number of the
  // process it was opened on. `stream_mutex_` is a leaf.
  std::mutex stream_mutex_;
  std::optional<::zr::grpc_process::JobStream> idle_stream_;
  uint64_t idle_stream_serial_ = 0;

  // Takes the idle stream out for a phase on process `serial`, or opens a
  // new one on `client`; put_stream() puts it back when it can take another
  // command, drop_idle_stream() ends it.
  Result<::zr::grpc_process::JobStream, ::zr::grpc_process::CallStatus> take_stream(
      const ::zr::grpc_process::WorkerClient& client, uint64_t serial, std::stop_token stop, bool& reused);
  void put_stream(::zr::grpc_process::JobStream stream, uint64_t serial);
  void drop_idle_stream();

  // What process number `sent_serial_` holds of each previous-results log:
  // log id -> generation. An entry is taken out while a command that moves
  // it is on its way and put back once the worker answered. `sent_mutex_`
  // is a leaf.
  std::mutex sent_mutex_;
  uint64_t sent_serial_ = 0;
  std::unordered_map<uint64_t, uint64_t> sent_;
};

// forward_worker_output()
//
// What the output forwarder of worker `worker_id` does with one line:
// trimmed at both ends, skipped when nothing is left, else logged at warn
// level as "Worker {} Python stderr: {}".
void forward_worker_output(uint64_t worker_id, std::string_view line);

}  // namespace zr::execution::worker
