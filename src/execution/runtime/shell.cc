#include "execution/runtime/shell.h"

#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/time.h"
#include "core/unicode.h"
#include "execution/monitoring/resource_tracker.h"
#include "execution/runtime/shell_command.h"
#include "process/drain.h"
#include "process/fd.h"

namespace zr::execution::runtime::shell {
namespace {

using ::zr::runtime::Deadline;
using job::JobResult;
using log::LogEntry;

// Without a pidfd (kernels before 5.3) the exit is looked for this often.
constexpr auto kExitPollInterval = std::chrono::milliseconds(5);

LogEntry record(std::string level, std::string message) {
  return LogEntry{to_rfc3339(now_utc()), std::move(level), std::move(message), std::nullopt, std::nullopt};
}

// One record per line: a line ends at "\n" (a "\r" before it is dropped);
// the text after the last "\n" is a line only when it is not empty.
void append_lines(std::vector<LogEntry>& logs, const std::string& bytes, const char* level) {
  if (bytes.empty()) return;
  const std::string text = unicode::to_lossy_utf8(bytes);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      logs.push_back(record(level, text.substr(start)));
      break;
    }
    size_t stop = end > start && text[end - 1] == '\r' ? end - 1 : end;
    logs.push_back(record(level, text.substr(start, stop - start)));
    start = end + 1;
  }
}

struct Finished {
  process::ExitStatus status;
  std::string out;
  std::string err;
};

// Has the child ended? Looks without reaping it, so its figures can still
// be read (a zombie keeps its CPU times) and its process group id stays
// reserved until the group has been killed.
Result<bool> has_ended(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    if (errno != EINTR) return std::unexpected(process::sys_error("waitid", errno));
  }
}

// Reads both pipes to their ends, then waits for the exit, sampling the
// process tree all along; see the file comment of shell.h.
Result<Finished> wait_with_output(process::Child& child, monitoring::ResourceTracker& tracker,
                                  const ShellRunOptions& options) {
  const pid_t pid = child.pid();
  process::Fd out = child.take_stdout();
  process::Fd err = child.take_stderr();
  Finished f;

  // A stop kills the group at once, so every wait below ends promptly.
  std::stop_callback on_stop(options.stop, [&child] { (void)child.kill_group(SIGKILL); });
  auto abandon = [&](bool stopped) -> Result<Finished> {
    (void)child.kill_group(SIGKILL);
    (void)child.wait();
    return std::unexpected(std::string(stopped ? kShellStoppedError : kShellTimedOutError));
  };
  auto failed = [&](const std::string& why) -> Result<Finished> {
    (void)child.kill_group(SIGKILL);
    (void)child.wait();
    return std::unexpected(fmt::format("Failed to wait for command: {}", why));
  };

  Deadline next_sample = Deadline::after(options.sample_interval);
  const int fds[2] = {out.get(), err.get()};
  for (;;) {
    Result<process::DrainEnd> end = process::drain(
        fds, [&](size_t i, std::string_view bytes) { (i == 0 ? f.out : f.err).append(bytes); }, options.stop,
        Deadline::earliest(options.deadline, next_sample));
    if (!end) return failed(end.error());
    if (*end == process::DrainEnd::Eof) break;
    if (*end == process::DrainEnd::Stopped) return abandon(true);
    if (options.deadline.expired()) return abandon(false);
    tracker.sample();
    next_sample = Deadline::after(options.sample_interval);
  }

  // Both pipes are closed; the command has ended or is about to.
  process::Fd pidfd(::pidfd_open(pid, 0));
  for (;;) {
    if (options.stop.stop_requested()) return abandon(true);
    Result<bool> ended = has_ended(pid);
    if (!ended) return failed(ended.error());
    if (*ended) break;
    if (options.deadline.expired()) return abandon(false);
    if (next_sample.expired()) {
      tracker.sample();
      next_sample = Deadline::after(options.sample_interval);
    }
    Deadline wake = Deadline::earliest(options.deadline, next_sample);
    if (!pidfd) wake = Deadline::earliest(wake, Deadline::after(kExitPollInterval));
    pollfd p{pidfd.get(), POLLIN, 0};
    if (::poll(&p, 1, wake.poll_timeout_ms()) < 0 && errno != EINTR) return failed(process::sys_error("poll", errno));
  }

  // The final figures, then nothing of the command may stay behind.
  tracker.sample();
  (void)child.kill_group(SIGKILL);
  Result<process::ExitStatus> status = child.wait();
  if (!status) return std::unexpected(fmt::format("Failed to wait for command: {}", status.error()));
  f.status = *status;
  return f;
}

}  // namespace

Result<JobResult> run_shell_phase(const job::Job& job, const ShellRunOptions& options) {
  JobResult result;
  result.started_at = now_utc();
  if (!job.command) return std::unexpected(std::string("No command specified for shell phase"));

  const std::filesystem::path dir = resolve_working_directory(job.working_directory, job.procedure_dir);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    return std::unexpected(fmt::format("Working directory does not exist: {}", dir.string()));
  }

  ShellCommandBuilder builder = TRY(ShellCommandBuilder::create(job.shell));
  const std::string shell_name = builder.shell();
  result.logs.push_back(record("INFO", fmt::format("🐚 Executing command with {}: {}", shell_name, *job.command)));
  result.logs.push_back(record("INFO", fmt::format("📁 Working directory: {}", dir.string())));

  monitoring::ResourceTracker tracker = monitoring::ResourceTracker::create();
  if (options.stop.stop_requested()) return std::unexpected(std::string(kShellStoppedError));
  Result<process::Child, SpawnError> child = std::move(builder).command(*job.command).working_dir(dir).spawn();
  if (!child) {
    if (child.error().kind == SpawnError::Kind::NotFound) {
      return std::unexpected(fmt::format("Shell '{}' not found. Make sure it's installed and in PATH.", shell_name));
    }
    return std::unexpected(fmt::format("Failed to execute command with {}: {}", shell_name, child.error().text));
  }
  tracker.start_tracking(static_cast<uint32_t>(child->pid()));

  Finished finished = TRY(wait_with_output(*child, tracker, options));
  append_lines(result.logs, finished.out, "INFO");
  append_lines(result.logs, finished.err, "ERROR");
  if (finished.status.success()) {
    result.logs.push_back(record("INFO", "✅ Command succeeded with exit code 0"));
    result.phase_result = job::PhaseResult::Continue;
  } else {
    const int code = finished.status.code().value_or(-1);
    result.logs.push_back(record("ERROR", fmt::format("❌ Command failed with exit code {}", code)));
    result.phase_result = job::PhaseResult::Fail;
  }
  if (std::optional<int> code = finished.status.code()) result.exit_code = *code;

  result.completed_at = now_utc();
  result.resource_metrics = tracker.collect_metrics();
  result.unit_info = job.unit_info;
  result.retry_count = job.retry_count;
  return result;
}

}  // namespace zr::execution::runtime::shell
