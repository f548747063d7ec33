// File: grpc_process/grpc_child.h
//
// GrpcChild is the process half of a GrpcProcess (grpc_process/grpc_process.h):
// a Python child that leads its own process group, has announced its port on
// the first line of its standard output, and whose output is forwarded to
// the owner's handler line by line. It knows nothing of gRPC; GrpcProcess
// adds the connected client.
//
// Start: the child gets the fixed Python environment (PYTHONHOME and
// PYTHONPATH removed, PYTHONUNBUFFERED=1, PYTHONIOENCODING=utf-8, then the
// caller's variables), the path of a socket of its own to listen on
// (ZR_GRPC_SOCKET, grpc_process/socket_folder.h; the start-up line
// announces the socket's number, port() below, which clients dial with
// socket_address()), the run secret on an inherited pipe (below),
// standard input from /dev/null and a group of its own. Its standard error is forwarded from before the
// start-up line is read, so a traceback reaches the log even when the start
// fails; after the start-up line its standard output is forwarded too
// instead of being closed, so a stray print never fails in the child.
// Forwarding reads each stream to its end and decodes it lossily.
//
// Ownership: one owner; move-only. Destroying it kills the group unless the
// child was reaped, reaps the child, and waits briefly (at most 1 s) for the
// last output lines. Stops need exclusive access (the owner's lock).
//
// Thread: every call blocks its caller; the output handler runs on the two
// reader threads, one call at a time.
//
// Example:
//   GrpcChild c = TRY(GrpcChild::start(std::move(opts)));
//   ... connect to c.port() ...
//   c.graceful_wait(5);
//
// Traps: a process of the group that leaves it (setsid) is beyond the group
// kill; its hold on the output pipes ends the 1 s wait, not the forwarding.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "grpc_process/socket_folder.h"
#include "process/child.h"
#include "runtime/deadline.h"

namespace zr::grpc_process {

// How long a start waits for the start-up line unless told otherwise. A
// fresh environment on a cold disk may take a while to import grpc; a child
// that neither writes the line nor exits in this time is killed.
inline constexpr std::chrono::seconds kPortLineLimit{60};

// OutputHandler: gets each line the child writes to standard error (and to
// standard output after the start-up line), lossily decoded as UTF-8, without
// its line end ("\n", and a "\r" before it). Empty lines too.
using OutputHandler = std::move_only_function<void(std::string_view line)>;

// SpawnOptions: what one child is started with.
struct SpawnOptions {
  std::filesystem::path interpreter;  // the Python interpreter
  std::filesystem::path script;       // its first argument
  std::vector<std::string> args;      // after the script, in order
  // Set after the fixed Python variables, in order (a later one wins; they
  // may override the fixed ones).
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> cwd;  // the back end's own when absent
  // Handed over when not empty on an inherited pipe, descriptor 3, whose
  // number the child finds in ZR_RUN_SECRET_FD; never in the environment,
  // never on the command line, never logged.
  std::string run_secret;
  // No handler: standard error goes to /dev/null and later standard output
  // is read and dropped.
  OutputHandler on_output;
  runtime::Clock::duration port_line_limit = kPortLineLimit;
  // Cuts the wait for the start-up line short (the start then fails and the
  // group is killed).
  std::stop_token stop;
};

class GrpcChild {
 public:
  // GrpcChild::start()
  //
  // Spawns the child and reads its start-up line. Errors (the group is
  // killed and the child reaped for all but the first):
  //   "Failed to spawn gRPC process: {}" (no child was started; also when
  //     no socket could be claimed, socket_folder.h)
  //   "Failed to get stdout from gRPC process"
  //   "Failed to read port from gRPC process: {}" (a read error, output that
  //     is not UTF-8, the time limit, or the stop)
  //   "Invalid port line from gRPC process: {}\nPython worker may have
  //     crashed during startup.\nCheck logs above for Python errors." with
  //     the trimmed line (empty when the child closed its output first)
  [[nodiscard]] static Result<GrpcChild> start(SpawnOptions opts);

  GrpcChild(GrpcChild&&) noexcept;
  GrpcChild& operator=(GrpcChild&&) noexcept;
  ~GrpcChild();
  GrpcChild(const GrpcChild&) = delete;
  GrpcChild& operator=(const GrpcChild&) = delete;

  uint16_t port() const { return port_; }
  // The child's pid (= its group id); -1 once reaped.
  pid_t pid() const { return child_.pid(); }
  // How the child ended, once it has, without reaping it
  // (process::Child::peek_exit()).
  [[nodiscard]] Result<std::optional<process::ExitStatus>> peek_exit() const { return child_.peek_exit(); }

  // GrpcChild::graceful_wait()
  //
  // The part of a graceful stop after the shutdown call: checks every
  // 100 ms whether the child has exited, for `grace_seconds` (counting the
  // sleeps); then logs the warning "gRPC process did not exit after {:.1}s,
  // killing process group", kills the group and waits at most 500 ms more.
  // A failed check logs "Error checking process: {}" and kills at once; a
  // failed kill logs "Failed to kill process group: {}". A child that exited
  // by itself is reaped, and what is left of its group is killed first.
  void graceful_wait(uint32_t grace_seconds);

  // GrpcChild::force_kill()
  //
  // SIGKILL to the group, then at most 500 ms for the child's exit. The
  // error is "Failed to kill process: {}" with the system's text.
  [[nodiscard]] Result<void> force_kill();

 private:
  struct Output;
  GrpcChild(process::Child child, SocketClaim socket, std::unique_ptr<Output> output);
  // Kills the group unless reaped, reaps, and lets the output run out.
  void finish();
  // Kills the group (the leader is still unreaped, so the id is ours), reaps.
  void reap_after_exit();

  process::Child child_;
  // The socket the child was told to listen on; released once it is gone.
  SocketClaim socket_;
  uint16_t port_ = 0;
  std::unique_ptr<Output> output_;
};

}  // namespace zr::grpc_process
