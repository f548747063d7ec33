/*
 * Keeps one connection (channel, port and secret) and passes it to every worker call. The two
 * streaming calls hand it to PhaseStream and JobStream, which return an open stream to read from,
 * while Shutdown blocks in unary_call for a single answer.
 */
#include "grpc_process/worker_client.h"

#include <utility>

#include "grpc_process/unary_call.h"

namespace zr::grpc_process {

WorkerClient::WorkerClient(std::shared_ptr<grpc::Channel> channel, uint16_t port, std::string secret)
    : conn_{std::move(channel), port, std::move(secret)} {}

Result<WorkerClient> WorkerClient::connect(uint16_t port, std::string secret) {
  std::shared_ptr<grpc::Channel> channel = TRY(connect_grpc_channel(port));
  return WorkerClient(std::move(channel), port, std::move(secret));
}

Result<PhaseStream, CallStatus> WorkerClient::execute_phase(const ::worker::JobCommand& command,
                                                            std::stop_token stop) const {
  return PhaseStream::start(conn_, command, std::move(stop));
}

Result<JobStream, CallStatus> WorkerClient::open_job_stream(std::stop_token stop) const {
  return JobStream::open(conn_, std::move(stop));
}

Result<::worker::Empty, CallStatus> WorkerClient::shutdown(runtime::Deadline deadline, std::stop_token stop) const {
  ::worker::Empty out;
  // A failed call leaves here with its CallStatus, so the empty message is returned only once an
  // answer has been decoded.
  TRY(unary_call(conn_, "/worker.Worker/Shutdown", ::worker::Empty(), out, deadline, std::move(stop)));
  return out;
}

}  // namespace zr::grpc_process
