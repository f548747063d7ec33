// File: grpc_process/worker_client.h
//
// WorkerClient speaks the worker service ("worker.Worker") to one Python
// worker process over its connected channel, with the generated messages
// of proto/worker.proto. The handle GrpcProcess holds one; owners copy it
// for calls, and copies share the one connection.
//
// Every call waits until the channel can take a request, sends the run
// secret as metadata and gives a CallStatus instead of its answer by the
// shared rules (grpc_process/call_status.h), in particular "Connection
// closed" in the text when the worker is gone.
//
// Thread: copies may be used on any threads at once. A worker runs one
// phase at a time; the caller makes sure of that.
//
// Example:
//   auto proc = TRY(GrpcProcess<WorkerClient>::spawn(std::move(opts),
//       [secret](uint16_t port) { return WorkerClient::connect(port, secret); }));
//   WorkerClient c = proc.client();
//   PhaseStream s = TRY(c.execute_phase(cmd, stop));
//   JobStream many = TRY(c.open_job_stream(stop));
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "core/result.h"
#include "grpc_process/call_status.h"
#include "grpc_process/grpc_channel.h"
#include "grpc_process/job_stream.h"
#include "grpc_process/phase_stream.h"
#include "proto/worker.pb.h"
#include "runtime/deadline.h"

namespace zr::grpc_process {

// The time limit of a Shutdown call unless the caller gives another: a
// worker that does not answer in this time is stopped by the grace period
// and the kill that follow.
inline constexpr std::chrono::seconds kWorkerShutdownLimit{2};

class WorkerClient {
 public:
  WorkerClient(std::shared_ptr<grpc::Channel> channel, uint16_t port, std::string secret);

  // WorkerClient::connect()
  //
  // connect_grpc_channel(port) wrapped in a client: the client factory of a
  // worker's GrpcProcess. Errors are connect_grpc_channel()'s.
  [[nodiscard]] static Result<WorkerClient> connect(uint16_t port, std::string secret);

  // WorkerClient::execute_phase()
  //
  // One ExecutePhase call with `command` (PhaseStream::start()). `stop`
  // cancels it at any time, also while the caller reads the stream.
  [[nodiscard]] Result<PhaseStream, CallStatus> execute_phase(const ::worker::JobCommand& command,
                                                              std::stop_token stop = {}) const;

  // WorkerClient::open_job_stream()
  //
  // One ExecutePhases call for many commands (JobStream::open()).
  [[nodiscard]] Result<JobStream, CallStatus> open_job_stream(std::stop_token stop = {}) const;

  // WorkerClient::shutdown()
  //
  // The Shutdown call, bounded by `deadline` (DeadlineExceeded when it
  // passes).
  [[nodiscard]] Result<::worker::Empty, CallStatus> shutdown(
      runtime::Deadline deadline = runtime::Deadline::after(kWorkerShutdownLimit), std::stop_token stop = {}) const;

  uint16_t port() const { return conn_.port; }
  const Connection& connection() const { return conn_; }

 private:
  Connection conn_;
};

}  // namespace zr::grpc_process
