/*
 * Runs the Python worker process behind a Worker and hands jobs to the code for their runtime. A
 * start works out the folder and script, spawns the process, connects a client to its port and
 * puts both in place through install(). That happens either in one go or split into start_ahead(),
 * which spawns on a thread of its own, and a later take_over(). The current process is guarded by
 * `slot_mutex_` and the idle stream by `stream_mutex_`. Each way of stopping drops the idle stream
 * first and then holds the slot lock until the process is gone.
 */
#include "execution/worker/worker.h"

#include <sys/wait.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/unicode.h"
#include "execution/runtime/shell.h"
#include "execution/worker/log_target.h"
#include "execution/worker/operator_phase.h"
#include "grpc_process/held_output.h"
#include "grpc_process/log_target.h"
#include "process/fd.h"
#include "python/environment.h"
#include "runtime/thread.h"

namespace zr::execution::worker {
namespace {

namespace fs = std::filesystem;
using ::zr::grpc_process::GrpcProcess;
using ::zr::grpc_process::HeldOutput;
using ::zr::grpc_process::SpawnOptions;
using ::zr::grpc_process::WorkerClient;
using ::zr::runtime::Clock;
using ::zr::runtime::Deadline;
using namespace std::chrono_literals;

constexpr auto kExitCheckInterval = 100ms;

// Symbolic links are resolved, and a folder that does not exist gives an error here, before any
// process is spawned.
Result<fs::path> canonical_dir(const std::string& dir) {
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(dir), ec);
  if (ec) {
    return std::unexpected(
        fmt::format("Failed to canonicalize procedure dir: {}", process::os_error_text(ec.value())));
  }
  return canonical;
}

// `ms` from now; never for a figure beyond what the clock can hold.
Deadline deadline_after_ms(uint64_t ms) {
  // Half the clock's range leaves room to add the current time without overflow. For a 64-bit
  // nanosecond clock that is about 4.6e12 ms, some 146 years. The comparison is made on the
  // unsigned figure, before a huge value could turn negative as signed milliseconds.
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        Clock::duration::max())
                                                        .count()) /
                              2;
  if (ms >= kLimit) return Deadline::never();
  return Deadline::after(std::chrono::milliseconds(ms));
}

// Whether the unreaped child `pid` exits before `until`, checked every
// 100 ms without reaping it (the handle reaps).
bool exits_before(pid_t pid, Deadline until) {
  for (;;) {
    // No valid child to wait for counts as exited.
    if (pid <= 0) return true;
    // Zeroed on each pass because si_pid tells the cases apart: with WNOHANG the call also returns
    // 0 while the child is still running, and then si_pid stays 0.
    siginfo_t info{};
    int rc;
    do {
      // WNOWAIT leaves the dead child waitable, so its pid cannot be given to another process
      // before the handle kills the group and reaps it.
      rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 || info.si_pid != 0) return true;  // gone, or not ours to wait for any more
    // Tested after the child, so even a deadline already past gets one look at it.
    if (until.expired()) return false;
    ::zr::runtime::sleep_for(std::min<Clock::duration>(kExitCheckInterval, until.remaining()), {});
  }
}

std::string_view kind_name(job::JobRuntime kind) {
  switch (kind) {
    case job::JobRuntime::Native: return "native C++";
    case job::JobRuntime::Python: return "Python";
    case job::JobRuntime::Shell: return "shell";
  }
  // Reached only for a value outside the enum. The switch has no default, so a compiler can point
  // out an enumerator left out.
  return "Python";
}

}  // namespace

// Both ways of starting send output here, one line per call. Lines with only white space are
// dropped.
void forward_worker_output(uint64_t worker_id, std::string_view line) {
  std::string_view trimmed = unicode::trim(line);
  if (trimmed.empty()) return;
  ZR_LOG(Warn, kWorkerLogTarget, "Worker {} Python stderr: {}", worker_id, trimmed);
}

Worker::Worker(uint64_t id, std::string procedure_dir, std::string run_secret)
    : id_(id), procedure_dir_(std::move(procedure_dir)), run_secret_(std::move(run_secret)) {}

Status<> Worker::start(::zr::shell::AppHandle* app, std::stop_token stop) {
  const fs::path dir = TRY(canonical_dir(procedure_dir_));
  // The lookup gets a copy of the stop token, because the spawn below needs it too.
  const std::string python = TRY(python::resolve_python_internal(dir, app, stop));
  return start_with_python(python, app, std::move(stop));
}

// Settles what can fail before a process exists and changes nothing in the Worker. With an
// application handle the script comes from its resources, otherwise from beside the executable.
Result<Worker::StartPlan> Worker::plan_start(::zr::shell::AppHandle* app) const {
  StartPlan plan;
  plan.dir = TRY(canonical_dir(procedure_dir_));
  if (app) {
    Result<fs::path> resolved = app->resource_path("python/zr_worker.py");
    if (!resolved) return std::unexpected(fmt::format("Failed to resolve zr_worker.py: {}", resolved.error()));
    plan.script = std::move(*resolved);
  } else {
    plan.script = TRY(find_worker_script_cli());
  }
  return plan;
}

// Leaves `on_output` and `stop` unset; each way of starting must fill in its own.
SpawnOptions Worker::spawn_options(const StartPlan& plan, const std::string& python) const {
  SpawnOptions opts;
  opts.interpreter = python;
  opts.script = plan.script;
  opts.args = {unicode::to_lossy_utf8(plan.dir.string())};
  opts.env = {{"WORKER_ID", std::to_string(id_)}};
  opts.cwd = plan.dir;
  opts.run_secret = run_secret_;
  return opts;
}

Status<> Worker::start_with_python(const std::string& python, ::zr::shell::AppHandle* app, std::stop_token stop) {
  const StartPlan plan = TRY(plan_start(app));
  ZR_LOG(Debug, kWorkerLogTarget, "Worker {} using gRPC script: {}", id_, plan.script.string());
  SpawnOptions opts = spawn_options(plan, python);
  // Captures the id instead of `this`, so the handler does not depend on the Worker staying alive.
  opts.on_output = [id = id_](std::string_view line) { forward_worker_output(id, line); };
  opts.stop = std::move(stop);
  // On failure TRY returns before install(), so a process already in place is left as it was.
  Process started = TRY(Process::spawn(std::move(opts), [secret = run_secret_](uint16_t port) {
    return WorkerClient::connect(port, secret);
  }));
  ZR_LOG(Debug, kWorkerLogTarget, "Worker {} gRPC port: {}", id_, started.port());
  install(std::move(started));
  return {};
}

// Does not touch `process_`, so the current process stays in use until take_over(). Returns null,
// without the reason, when the script or folder cannot be found; a failed spawn shows up only in
// take_over().
std::unique_ptr<Worker::AheadStart> Worker::start_ahead(const std::string& python, ::zr::shell::AppHandle* app,
                                                        std::stop_token stop) {
  Result<StartPlan> plan = plan_start(app);
  if (!plan) return nullptr;
  auto ahead = std::make_unique<AheadStart>();
  ahead->script = plan->script;
  ahead->output = std::make_shared<HeldOutput>(
      [id = id_](std::string_view line, UtcTime) { forward_worker_output(id, line); },
      [id = id_](size_t lines) {
        ZR_LOG(Warn, kWorkerLogTarget, "Worker {}: {} earlier lines of its output were not kept", id, lines);
      });
  SpawnOptions opts = spawn_options(*plan, python);
  opts.on_output = HeldOutput::handler(ahead->output);
  // The thread writes through a raw pointer into `ahead`, so that object must outlive it. Being on
  // the heap, it keeps its address when the unique_ptr is returned. Script and output are set
  // before the thread starts.
  ahead->thread = ::zr::runtime::Thread(
      "worker-ahead", [a = ahead.get(), opts = std::move(opts), secret = run_secret_](std::stop_token own) mutable {
        opts.stop = std::move(own);
        a->process = Process::spawn(std::move(opts),
                                    [secret](uint16_t port) { return WorkerClient::connect(port, secret); });
      });
  // The spawn listens only to the thread's own token, so the caller's stop is linked to that
  // thread's stop source. This needs the thread to exist already.
  ahead->on_caller_stop.emplace(std::move(stop), ahead->thread.stop_source());
  return ahead;
}

Status<> Worker::take_over(AheadStart& ahead) {
  ZR_LOG(Debug, kWorkerLogTarget, "Worker {} using gRPC script: {}", id_, ahead.script.string());
  // Released before the join, so that held lines need not wait for the spawn to finish.
  ahead.output->release();
  // The join must come before `process` is read, since the thread writes it without a lock.
  if (ahead.thread.joinable()) ahead.thread.join();
  if (!ahead.process) return std::unexpected(std::string(kWorkerNotStartedError));  // never: the thread sets it
  Result<Process> started = std::move(*ahead.process);
  // Clears the moved-from result; a second call would then end in the not-started error above.
  ahead.process.reset();
  if (!started) return std::unexpected(std::move(started.error()));
  ZR_LOG(Debug, kWorkerLogTarget, "Worker {} gRPC port: {}", id_, started->port());
  install(std::move(*started));
  return {};
}

void Worker::install(Process started) {
  auto fresh = std::make_unique<Process>(std::move(started));
  {
    std::unique_lock lock(slot_mutex_);
    process_.swap(fresh);
    // Raised under the same lock as the swap, so whoever holds the lock sees a process together
    // with its own number.
    ++process_serial_;
  }
  // The previous process, dropped outside the lock: killing and reaping its
  // group may take a moment.
  fresh.reset();
}

// Goes by the running executable, not the working directory: /opt/x/bin/tool looks for
// /opt/x/bin/python/zr_worker.py.
Result<fs::path> Worker::find_worker_script_cli() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::unexpected(
        fmt::format("Failed to get current executable path: {}", process::os_error_text(ec.value())));
  }
  if (!exe.has_parent_path()) return std::unexpected(std::string("Failed to get executable directory"));
  fs::path script = exe.parent_path() / "python" / "zr_worker.py";
  if (!fs::exists(script, ec)) {
    return std::unexpected(
        fmt::format("zr_worker.py not found at {}. Ensure the Python resources are built.", script.string()));
  }
  return script;
}

void Worker::drop_idle_stream() {
  std::optional<::zr::grpc_process::JobStream> idle;
  {
    std::lock_guard lock(stream_mutex_);
    // The swap empties the member in one step, so a second caller finds nothing to end.
    idle.swap(idle_stream_);
  }
  // Ended outside the lock: it cancels the call and collects its end.
}

// The stream lock is released before the slot lock is taken, so the two are not held together
// here. The slot lock is kept for the whole grace period, and pid() and port() wait that long.
void Worker::shutdown() {
  drop_idle_stream();
  std::unique_lock lock(slot_mutex_);
  if (!process_) return;
  process_->graceful_shutdown(kShutdownGraceSeconds, [](WorkerClient c) { (void)c.shutdown(); });
  process_.reset();
}

Status<> Worker::shutdown_with_timeout(uint64_t limit_ms) {
  // Taken before the locks, so time spent waiting for them counts against the limit.
  const Deadline limit = deadline_after_ms(limit_ms);
  if (limit.is_never()) {
    shutdown();
    return {};
  }
  drop_idle_stream();
  std::unique_lock lock(slot_mutex_);
  if (!process_) return {};
  if (!limit.expired()) {
    (void)process_->client().shutdown(
        Deadline::earliest(Deadline::after(::zr::grpc_process::kWorkerShutdownLimit), limit));
    // The grace starts after the shutdown call returns but is cut off by the overall limit: with
    // 10 s in all and 4 s spent on the call, at most 6 s remain.
    const Deadline grace = Deadline::earliest(Deadline::after(std::chrono::seconds(kShutdownGraceSeconds)), limit);
    const bool exited = exits_before(process_->pid(), grace);
    if (exited || !limit.expired()) {
      // The graceful stop ended within the limit: the process exited (the
      // kill below only sweeps its group and reaps it), or its grace ran
      // out first and it is killed just as a graceful stop kills it.
      if (!exited) {
        ZR_LOG(Warn, ::zr::grpc_process::kLogTarget, "gRPC process did not exit after {:.1f}s, killing process group",
               static_cast<double>(kShutdownGraceSeconds));
      }
      (void)process_->force_kill();
      process_.reset();
      return {};
    }
  }
  // The limit ran out, before or during the graceful stop. Here the outcome of the kill is
  // returned, whereas the branch above ignores it and reports success.
  Status<> killed = process_->force_kill();
  process_.reset();
  return killed;
}

// Skips the shutdown request and the grace. Without a process it succeeds, so it can be called
// repeatedly.
Status<> Worker::force_shutdown() {
  drop_idle_stream();
  std::unique_lock lock(slot_mutex_);
  if (!process_) return {};
  Status<> killed = process_->force_kill();
  process_.reset();  // kills the group again if the process was not reaped
  return killed;
}

// Gives -1 without a process. Check for that before signalling: kill() takes -1 as every process
// it may signal.
pid_t Worker::pid() const {
  std::shared_lock lock(slot_mutex_);
  return process_ ? process_->pid() : -1;
}

// Gives 0 without a process. The figure may be out of date once the lock is released, as install()
// can swap the process.
uint16_t Worker::port() const {
  std::shared_lock lock(slot_mutex_);
  return process_ ? process_->port() : 0;
}

Result<job::JobResult> Worker::execute_job(job::Job job, const JobContext& context) {
  // Logged first because the Python branch moves the job away.
  ZR_LOG(Debug, kWorkerLogTarget, "🎮 Worker {} executing {} phase: {}", id_, kind_name(job.runtime), job.phase_name);
  switch (job.runtime) {
    case job::JobRuntime::Python:
      return execute_python_phase(std::move(job), context);
    case job::JobRuntime::Native:
      return execute_native_phase(job, NativePhaseContext{.app = context.app,
                                                          .run_id = context.run_id,
                                                          .stop = context.stop,
                                                          .deadline = context.deadline});
    case job::JobRuntime::Shell:
      return runtime::shell::run_shell_phase(
          job, runtime::shell::ShellRunOptions{.stop = context.stop, .deadline = context.deadline});
  }
  return std::unexpected(fmt::format("Unknown job kind for phase {}", job.phase_name));
}

// Compares the whole text, so these errors must be passed on unchanged; one with words added in
// front would no longer count as a timeout.
bool is_deadline_error(std::string_view error) {
  return error == kPythonPhaseTimedOutError || error == runtime::shell::kShellTimedOutError ||
         error == kPromptTimedOutError;
}

}  // namespace zr::execution::worker
