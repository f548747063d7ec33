#include "execution/runtime/shell.h"

#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/stat.h>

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
// Once the command has ended, how long the output of what it left holding
// its pipes is still read before its group is killed, and how long the
// pipes are then read for what the killed processes had written.
constexpr auto kOutputGrace = std::chrono::milliseconds(200);
constexpr auto kAfterKillRead = std::chrono::milliseconds(100);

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

// Reads both pipes while the command runs, sampling its process tree, and
// gives its exit status; see the file comment of shell.h.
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
  auto on_data = [&](size_t i, std::string_view bytes) { (i == 0 ? f.out : f.err).append(bytes); };
  auto has_ended = [&]() -> Result<bool> { return TRY(child.peek_exit()).has_value(); };

  // Readable once the command has ended (none on kernels before 5.3: then
  // the exit is looked for at each sample and every few milliseconds).
  process::Fd pidfd(::pidfd_open(pid, 0));
  Deadline next_sample = Deadline::after(options.sample_interval);
  const int fds[2] = {out.get(), err.get()};
  bool at_eof = false;
  for (;;) {
    if (!at_eof) {
      Result<process::DrainEnd> end = process::drain(fds, on_data, options.stop,
                                                     Deadline::earliest(options.deadline, next_sample), pidfd.get());
      if (!end) return failed(end.error());
      at_eof = *end == process::DrainEnd::Eof;
    } else {
      // Both pipes are closed; the command has ended or is about to.
      Deadline wake = Deadline::earliest(options.deadline, next_sample);
      if (!pidfd) wake = Deadline::earliest(wake, Deadline::after(kExitPollInterval));
      pollfd p{pidfd.get(), POLLIN, 0};
      if (::poll(&p, 1, wake.poll_timeout_ms()) < 0 && errno != EINTR) return failed(process::sys_error("poll", errno));
    }
    // A stop kills the group, so the command may have ended by it.
    if (options.stop.stop_requested()) return abandon(true);
    Result<bool> ended = has_ended();
    if (!ended) return failed(ended.error());
    if (*ended) break;
    if (options.deadline.expired()) return abandon(false);
    if (next_sample.expired()) {
      tracker.sample();
      next_sample = Deadline::after(options.sample_interval);
    }
  }

  if (!at_eof) {
    // The command has ended but something it started still holds its
    // output pipes: what they bring within a short grace is kept. A stop
    // or the deadline only cuts the grace short; the result is the
    // command's own.
    Result<process::DrainEnd> rest = process::drain(
        fds, on_data, options.stop, Deadline::earliest(options.deadline, Deadline::after(kOutputGrace)));
    if (!rest) return failed(rest.error());
    at_eof = *rest == process::DrainEnd::Eof;
  }

  // The final figures (the leader is still an unreaped zombie), then nothing
  // of the command may stay behind.
  tracker.sample();
  (void)child.kill_group(SIGKILL);
  if (!at_eof) {
    // What the killed holders had written; one that left the group (a new
    // session) keeps the pipes open and is not waited for.
    Result<process::DrainEnd> last = process::drain(fds, on_data, {}, Deadline::after(kAfterKillRead));
    if (!last) return failed(last.error());
  }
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
