// File: grpc_process/phase_stream.h
//
// PhaseStream is one open ExecutePhase call on a worker: the caller takes
// the worker's events one at a time, in order, on its own thread, until the
// stream ends. It is made by WorkerClient::execute_phase()
// (grpc_process/worker_client.h).
//
// Cancelling: the stop token given to execute_phase() cancels the call from
// whichever thread requests the stop (a phase time-out, a kill); a blocked
// next() then returns Cancelled at once.
//
// Ownership: one owner, move-only; it keeps the channel alive. Destroying a
// stream that has not ended cancels the call and waits for its end, so
// nothing the call uses is freed while gRPC still works on it.
//
// Example:
//   PhaseStream s = TRY(client.execute_phase(cmd, stop));
//   while (std::optional<worker::WorkerEvent> e = TRY(s.next())) { ... }
//
// Traps: the back end reads nothing after the final event; drop the stream
// (which cancels the rest) instead of reading on.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include "core/result.h"
#include "grpc_process/call_status.h"
#include "grpc_process/grpc_channel.h"
#include "proto/worker.pb.h"

namespace zr::grpc_process {

class PhaseStream {
 public:
  // PhaseStream::start()
  //
  // Waits until the channel can take a request, sends `command` with the run
  // secret, and waits for the worker's first event (or the end of the call).
  // A call that ends with a non-OK status before any event gives that
  // status; so does a channel that is not ready. No time limit of its own.
  [[nodiscard]] static Result<PhaseStream, CallStatus> start(const Connection& conn,
                                                             const ::worker::JobCommand& command,
                                                             std::stop_token stop);

  PhaseStream(PhaseStream&&) noexcept;
  PhaseStream& operator=(PhaseStream&&) noexcept;
  ~PhaseStream();

  // PhaseStream::next()
  //
  // The next event; nullopt once the stream has ended with status OK; the
  // stream's status when it broke or ended otherwise, or Internal when an
  // event did not decode (the call is then cancelled); every later call
  // gives the same again. Blocks until an event comes.
  [[nodiscard]] Result<std::optional<::worker::WorkerEvent>, CallStatus> next();

 private:
  struct Call;
  explicit PhaseStream(std::unique_ptr<Call> call);
  std::unique_ptr<Call> call_;
};

}  // namespace zr::grpc_process
