// File: grpc_process/grpc_process.h
//
// GrpcProcess<C> is the one handle of every Python child that serves gRPC on
// a Unix socket of its own (a worker, a plug service;
// grpc_process/socket_folder.h): the child, leader of its own session and
// process group, the port it announced (its socket's number), and a
// connected client of type C
// (WorkerClient, PlugServiceClient). It exists only after a complete start:
// spawned, start-up line read, client connected. Every start that fails
// after the spawn kills the child's group.
//
// Stopping is graceful (the owner's shutdown call on a copy of the client,
// exit checks every 100 ms for the grace period, then SIGKILL to the group
// and at most 500 ms more) or forced (SIGKILL to the group, at most 500 ms).
// Destroying a handle whose child has not been reaped kills the group and
// reaps the child.
//
// Ownership: one owner, move-only; the owner guards it with its own lock
// (stops need exclusive access). client() copies may be used on any thread
// while the handle lives; copies share one connection.
//
// Example:
//   auto proc = TRY(GrpcProcess<WorkerClient>::spawn(std::move(opts), [&](uint16_t port) -> Result<WorkerClient> {
//     return WorkerClient(TRY(connect_grpc_channel(port)), port, secret);
//   }));
//   ...
//   proc.graceful_shutdown(5, [](WorkerClient c) { (void)c.shutdown(); });
//
// Traps: the shutdown call has to bound itself (WorkerClient::shutdown()
// does by default); a call that never returns holds the stop.
#pragma once

#include <sys/types.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <utility>

#include "core/result.h"
#include "grpc_process/grpc_child.h"

namespace zr::grpc_process {

template <class C>
class GrpcProcess {
 public:
  // Called once with the announced port; returns the connected client or
  // the error text of the start.
  using ClientFactory = std::move_only_function<Result<C>(uint16_t port)>;

  // GrpcProcess::spawn()
  //
  // GrpcChild::start()'s steps and errors, then the factory; its error is
  // returned unchanged (after the group was killed).
  [[nodiscard]] static Result<GrpcProcess> spawn(SpawnOptions opts, ClientFactory factory) {
    GrpcChild child = TRY(GrpcChild::start(std::move(opts)));
    // On an error `child` goes out of scope, which kills the group.
    C client = TRY(factory(child.port()));
    return GrpcProcess(std::move(child), std::move(client));
  }

  GrpcProcess(GrpcProcess&&) noexcept = default;
  GrpcProcess& operator=(GrpcProcess&&) noexcept = default;
  GrpcProcess(const GrpcProcess&) = delete;
  GrpcProcess& operator=(const GrpcProcess&) = delete;
  // Kills the group unless the child was reaped (GrpcChild's destructor).
  ~GrpcProcess() = default;

  const C& client() const { return client_; }
  uint16_t port() const { return child_.port(); }
  // -1 once the child was reaped.
  pid_t pid() const { return child_.pid(); }
  // How the child ended, once it has; it is not reaped here.
  [[nodiscard]] Result<std::optional<process::ExitStatus>> peek_exit() const { return child_.peek_exit(); }

  // GrpcProcess::graceful_shutdown()
  //
  // Runs `shutdown_call` with a copy of the client (its outcome is the
  // caller's to ignore), then GrpcChild::graceful_wait(grace_seconds). When
  // it returns, the child has exited or its group was sent SIGKILL.
  template <class F>
    requires std::invocable<F&, C>
  void graceful_shutdown(uint32_t grace_seconds, F&& shutdown_call) {
    shutdown_call(C(client_));
    child_.graceful_wait(grace_seconds);
  }

  // GrpcProcess::force_kill()
  //
  // SIGKILL to the group, then at most 500 ms for the exit. Error: "Failed
  // to kill process: {}".
  [[nodiscard]] Result<void> force_kill() { return child_.force_kill(); }

 private:
  GrpcProcess(GrpcChild child, C client) : child_(std::move(child)), client_(std::move(client)) {}

  GrpcChild child_;
  // Declared after the child: released first, then the group dies.
  C client_;
};

}  // namespace zr::grpc_process
