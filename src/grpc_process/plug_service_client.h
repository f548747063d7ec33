// File: grpc_process/plug_service_client.h
//
// PlugServiceClient speaks the plug service ("plug.PlugService") to one plug
// process: GetStatus during the readiness wait, Cleanup and Shutdown at
// tear-down. The handle GrpcProcess holds one; copies share the connection.
//
// Every call waits until the channel can take a request, sends the run
// secret as metadata, is bounded by its deadline and gives a CallStatus
// instead of its answer by the shared rules (grpc_process/call_status.h).
//
// Thread: copies may be used on any threads at once.
//
// Example:
//   Result<plug::StatusResponse, CallStatus> s = client.get_status(Deadline::at(ready_deadline));
//   ...
//   (void)client.cleanup();   // at most 5 s
//   (void)client.shutdown();  // at most 1 s
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "core/result.h"
#include "grpc_process/call_status.h"
#include "grpc_process/grpc_channel.h"
#include "proto/plug.pb.h"
#include "runtime/deadline.h"

namespace zr::grpc_process {

// The limits the tear-down of a plug instance gives its two calls.
inline constexpr std::chrono::seconds kPlugCleanupLimit{5};
inline constexpr std::chrono::seconds kPlugShutdownLimit{1};

class PlugServiceClient {
 public:
  PlugServiceClient(std::shared_ptr<grpc::Channel> channel, uint16_t port, std::string secret);

  // PlugServiceClient::connect()
  //
  // connect_grpc_channel(port) wrapped in a client: the client factory of a
  // plug's GrpcProcess.
  [[nodiscard]] static Result<PlugServiceClient> connect(uint16_t port, std::string secret);

  // PlugServiceClient::get_status()
  //
  // GetStatus, bounded by `deadline` (the time left of the readiness wait),
  // so a plug that never answers cannot stretch the wait.
  [[nodiscard]] Result<::plug::StatusResponse, CallStatus> get_status(runtime::Deadline deadline,
                                                                       std::stop_token stop = {}) const;
  [[nodiscard]] Result<::plug::CleanupResponse, CallStatus> cleanup(
      runtime::Deadline deadline = runtime::Deadline::after(kPlugCleanupLimit), std::stop_token stop = {}) const;
  [[nodiscard]] Result<::plug::ShutdownResponse, CallStatus> shutdown(
      runtime::Deadline deadline = runtime::Deadline::after(kPlugShutdownLimit), std::stop_token stop = {}) const;

  uint16_t port() const { return conn_.port; }
  const Connection& connection() const { return conn_; }

 private:
  Connection conn_;
};

}  // namespace zr::grpc_process
