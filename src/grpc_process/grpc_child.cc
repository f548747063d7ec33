#include "grpc_process/grpc_child.h"

#include <signal.h>

#include <mutex>

#include "core/log.h"
#include "core/unicode.h"
#include "grpc_process/log_target.h"
#include "grpc_process/port_line.h"
#include "grpc_process/run_secret.h"
#include "process/command.h"
#include "process/fd.h"
#include "process/line_reader.h"
#include "process/spawn.h"
#include "runtime/oneshot.h"

namespace zr::grpc_process {

using namespace std::chrono_literals;
using runtime::Deadline;

namespace {

constexpr auto kCheckInterval = 100ms;
constexpr auto kAfterKillWait = 500ms;
// How long a stop waits for the last output lines once the group is dead.
constexpr auto kOutputDrainLimit = 1s;

std::string invalid_port_line(std::string_view trimmed) {
  return fmt::format(
      "Invalid port line from gRPC process: {}\nPython worker may have crashed during startup.\n"
      "Check logs above for Python errors.",
      trimmed);
}

process::Command build_command(const SpawnOptions& opts, uint16_t socket) {
  process::Command cmd(opts.interpreter.string());
  cmd.arg(opts.script.string());
  for (const std::string& a : opts.args) cmd.arg(a);
  cmd.remove_env("PYTHONHOME").remove_env("PYTHONPATH");
  cmd.set_env("PYTHONUNBUFFERED", "1").set_env("PYTHONIOENCODING", "utf-8");
  for (const auto& [name, value] : opts.env) cmd.set_env(name, value);
  cmd.set_env(std::string(kSocketEnv), socket_path(socket).string());
  if (!opts.run_secret.empty()) {
    cmd.handover = opts.run_secret;
    cmd.set_env(std::string(kRunSecretFdEnv), std::to_string(process::kHandoverFd));
  }
  if (opts.cwd) cmd.current_dir(*opts.cwd);
  cmd.stdout_mode = process::Stdio::Pipe;
  cmd.stderr_mode = opts.on_output ? process::Stdio::Pipe : process::Stdio::Null;
  return cmd;
}

}  // namespace

// The forwarding of a child's output: one LineReader per stream, all
// handing lines to one handler under one lock.
struct GrpcChild::Output {
  struct Sink {
    std::mutex mu;
    OutputHandler handler;
  };
  struct Stream {
    process::LineReader reader;
    runtime::OneShotReceiver<bool> ended;
  };

  std::shared_ptr<Sink> sink = std::make_shared<Sink>();
  std::vector<Stream> streams;

  void add(std::string name, process::Fd fd) {
    auto [tx, rx] = runtime::make_oneshot<bool>();
    process::LineReader reader = process::LineReader::start(
        std::move(name), std::move(fd),
        [sink = sink](std::string_view line) {
          if (line.ends_with('\r')) line.remove_suffix(1);
          std::lock_guard lock(sink->mu);
          if (sink->handler) sink->handler(unicode::to_lossy_utf8(line));
        },
        [tx = std::move(tx)](const Result<process::DrainEnd>&) mutable { (void)tx.send(true); });
    streams.push_back({std::move(reader), std::move(rx)});
  }

  // Waits until every stream has reached its end or `deadline` passed, then
  // stops and joins the readers.
  void finish(Deadline deadline) {
    for (Stream& s : streams) (void)s.ended.recv_until(deadline);
    streams.clear();
  }
};

GrpcChild::GrpcChild(process::Child child, SocketClaim socket, std::unique_ptr<Output> output)
    : child_(std::move(child)), socket_(std::move(socket)), output_(std::move(output)) {}

GrpcChild::GrpcChild(GrpcChild&&) noexcept = default;

GrpcChild& GrpcChild::operator=(GrpcChild&& other) noexcept {
  if (this != &other) {
    finish();
    child_ = std::move(other.child_);
    socket_ = std::move(other.socket_);
    port_ = other.port_;
    output_ = std::move(other.output_);
  }
  return *this;
}

GrpcChild::~GrpcChild() { finish(); }

void GrpcChild::finish() {
  // Child's own destructor kills the group and reaps when it still runs.
  { process::Child gone = std::move(child_); }
  socket_.reset();
  if (output_) {
    output_->finish(Deadline::after(kOutputDrainLimit));
    output_.reset();
  }
}

Result<GrpcChild> GrpcChild::start(SpawnOptions opts) {
  Result<SocketClaim> socket = SocketClaim::make();
  if (!socket) return std::unexpected(fmt::format("Failed to spawn gRPC process: {}", socket.error()));
  process::Command cmd = build_command(opts, socket->number());
  Result<process::Child> spawned = process::spawn(cmd);
  if (!spawned) return std::unexpected(fmt::format("Failed to spawn gRPC process: {}", spawned.error()));

  auto output = std::make_unique<Output>();
  output->sink->handler = std::move(opts.on_output);
  process::Fd out = spawned->take_stdout();
  process::Fd err = spawned->take_stderr();
  // From here on every return destroys `child`, which kills the group and
  // reaps; the output then runs out into the handler.
  GrpcChild child(std::move(*spawned), std::move(*socket), std::move(output));
  if (!out) return std::unexpected(std::string("Failed to get stdout from gRPC process"));
  if (err) child.output_->add("grpc-stderr", std::move(err));

  Result<process::OneLine> line =
      process::read_one_line(out, Deadline::after(opts.port_line_limit), opts.stop);
  if (!line) return std::unexpected(fmt::format("Failed to read port from gRPC process: {}", line.error()));
  switch (line->end) {
    case process::OneLine::End::TimedOut:
      return std::unexpected(fmt::format(
          "Failed to read port from gRPC process: no start-up line within {}s",
          std::chrono::duration_cast<std::chrono::duration<double>>(opts.port_line_limit).count()));
    case process::OneLine::End::Stopped:
      return std::unexpected(std::string("Failed to read port from gRPC process: the start was cancelled"));
    case process::OneLine::End::Line:
    case process::OneLine::End::Eof:
      break;
  }
  if (!unicode::is_valid_utf8(line->text)) {
    return std::unexpected(std::string("Failed to read port from gRPC process: stream did not contain valid UTF-8"));
  }
  std::optional<uint16_t> port = parse_port_line(line->text);
  if (!port) return std::unexpected(invalid_port_line(unicode::trim(line->text)));
  child.port_ = *port;
  // Later output on stdout is forwarded like stderr rather than closed.
  child.output_->add("grpc-stdout", std::move(out));
  return child;
}

void GrpcChild::reap_after_exit() {
  // The leader is a zombie until reaped, so its id cannot have been reused:
  // the kill reaches only what is left of its group.
  (void)child_.kill_group(SIGKILL);
  (void)child_.wait();
}

void GrpcChild::graceful_wait(uint32_t grace_seconds) {
  const auto grace = std::chrono::milliseconds(static_cast<int64_t>(grace_seconds) * 1000);
  std::chrono::milliseconds elapsed{0};
  while (elapsed < grace) {
    if (child_.pid() <= 0) return;  // reaped already
    Result<std::optional<process::ExitStatus>> ended = child_.peek_exit();
    if (!ended) {
      ZR_LOG(Error, kLogTarget, "Error checking process: {}", ended.error());
      // Lets the handle notice a child reaped elsewhere (ECHILD), so the
      // kill below never reaches a recycled id.
      (void)child_.try_wait();
      break;
    }
    if (*ended) {
      reap_after_exit();
      return;
    }
    runtime::sleep_for(kCheckInterval, {});
    elapsed += kCheckInterval;
  }
  ZR_LOG(Warn, kLogTarget, "gRPC process did not exit after {:.1f}s, killing process group",
         static_cast<double>(grace_seconds));
  Result<void> killed = child_.kill_group(SIGKILL);
  if (!killed) ZR_LOG(Error, kLogTarget, "Failed to kill process group: {}", killed.error());
  (void)child_.wait_for(kAfterKillWait);
}

Result<void> GrpcChild::force_kill() {
  Result<void> killed = child_.kill_group(SIGKILL);
  if (!killed) return std::unexpected(fmt::format("Failed to kill process: {}", killed.error()));
  (void)child_.wait_for(kAfterKillWait);
  return {};
}

}  // namespace zr::grpc_process
