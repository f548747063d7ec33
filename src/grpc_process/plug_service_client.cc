/*
 * Turns each method of the plug service into one blocking unary call over a stored connection.
 * connect() opens the channel and pairs it with the port and the secret; the three calls then
 * differ in method path and message types, and leave the rest to unary_call().
 */
#include "grpc_process/plug_service_client.h"

#include <utility>

#include "grpc_process/unary_call.h"

namespace zr::grpc_process {

PlugServiceClient::PlugServiceClient(std::shared_ptr<grpc::Channel> channel, uint16_t port, std::string secret)
    : conn_{std::move(channel), port, std::move(secret)} {}

Result<PlugServiceClient> PlugServiceClient::connect(uint16_t port, std::string secret) {
  // A failed connect returns its error here, before a client is built around the channel.
  std::shared_ptr<grpc::Channel> channel = TRY(connect_grpc_channel(port));
  return PlugServiceClient(std::move(channel), port, std::move(secret));
}

Result<::plug::StatusResponse, CallStatus> PlugServiceClient::get_status(runtime::Deadline deadline,
                                                                         std::stop_token stop) const {
  ::plug::StatusResponse out;
  // The request goes out with no field set; if the call fails, its CallStatus is returned and
  // `out` is dropped.
  TRY(unary_call(conn_, "/plug.PlugService/GetStatus", ::plug::StatusRequest(), out, deadline, std::move(stop)));
  return out;
}

Result<::plug::CleanupResponse, CallStatus> PlugServiceClient::cleanup(runtime::Deadline deadline,
                                                                       std::stop_token stop) const {
  ::plug::CleanupResponse out;
  TRY(unary_call(conn_, "/plug.PlugService/Cleanup", ::plug::CleanupRequest(), out, deadline, std::move(stop)));
  return out;
}

Result<::plug::ShutdownResponse, CallStatus> PlugServiceClient::shutdown(runtime::Deadline deadline,
                                                                         std::stop_token stop) const {
  ::plug::ShutdownResponse out;
  // Asks the plug to stop; an answer does not prove that the process has gone.
  TRY(unary_call(conn_, "/plug.PlugService/Shutdown", ::plug::ShutdownRequest(), out, deadline, std::move(stop)));
  return out;
}

}  // namespace zr::grpc_process
