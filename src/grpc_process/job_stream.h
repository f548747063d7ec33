// File: grpc_process/job_stream.h
//
// JobStream is one open ExecutePhases call on a worker, which carries many
// phase attempts one after another: the caller sends a command, takes the
// worker's events one at a time until the final one (a job_result or an
// error event), and may then send the next command on the same call. It
// saves a call per phase, which on the worker's side is most of what a
// short phase costs. It is made by WorkerClient::open_job_stream()
// (grpc_process/worker_client.h).
//
// Cancelling: the stop token given to send() cancels the whole call from
// whichever thread requests the stop, until that command's final event has
// been read; a blocked next() then returns Cancelled at once. A stream that
// broke (cancelled, a bad event, the worker gone, ended early) gives its
// status from every later send() and next(): drop it and open another.
//
// Ownership: one owner, move-only; it keeps the channel alive. Destroying a
// stream that has not ended cancels the call and waits for its end, so
// nothing the call uses is freed while gRPC still works on it.
//
// Example:
//   JobStream s = TRY(client.open_job_stream(stop));
//   TRY(s.send(cmd, stop));
//   while (std::optional<worker::WorkerEvent> e = TRY(s.next())) { ...; if (final) break; }
//
// Traps: one command at a time; send() before the previous command's
// final event was read gives Internal and breaks the stream.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include "core/result.h"
#include "grpc_process/call_status.h"
#include "grpc_process/grpc_channel.h"
#include "proto/worker.pb.h"

namespace zr::grpc_process {

class JobStream {
 public:
  // JobStream::open()
  //
  // Waits until the channel can take a request (or `stop`), then opens the
  // call with the run secret. No time limit of its own.
  [[nodiscard]] static Result<JobStream, CallStatus> open(const Connection& conn, std::stop_token stop);

  JobStream(JobStream&&) noexcept;
  JobStream& operator=(JobStream&&) noexcept;
  ~JobStream();

  // JobStream::send()
  //
  // Sends `command`; `stop` cancels the call until the command's final
  // event has been read.
  [[nodiscard]] Result<void, CallStatus> send(const ::worker::JobCommand& command, std::stop_token stop);

  // JobStream::next()
  //
  // The next event of the command under way; nullopt when the call ended
  // with status OK instead; the call's status when it broke or ended
  // otherwise, or Internal when an event did not decode (the call is then
  // cancelled). Blocks until an event comes. Without a command under way:
  // Internal at once, and the stream stays as it was.
  [[nodiscard]] Result<std::optional<::worker::WorkerEvent>, CallStatus> next();

  // Whether the stream can take another command: it has not broken or
  // ended, and no command is under way.
  bool ready() const;

 private:
  struct Call;
  explicit JobStream(std::unique_ptr<Call> call);
  std::unique_ptr<Call> call_;
};

}  // namespace zr::grpc_process
