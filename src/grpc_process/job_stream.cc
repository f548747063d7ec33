/*
 * Runs worker commands one after another over a single bidirectional gRPC call, whose messages
 * travel as raw byte buffers and are encoded and decoded here. JobStream only passes its calls on
 * to a heap-allocated Call, which tracks whether a command is under way, whether the call has
 * finished and which failure broke it. send() starts a command, each next() reads one event, and
 * the final event clears the way for another command. Once a failure is recorded, later calls
 * return it.
 */
#include "grpc_process/job_stream.h"

#include <grpcpp/client_context.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/sync_stream.h>

#include <utility>

#include "grpc_process/message_codec.h"
#include "grpc_process/stream_call.h"
#include "grpc_process/unary_call.h"

namespace zr::grpc_process {

namespace {
constexpr const char* kExecutePhases = "/worker.Worker/ExecutePhases";

bool is_final(const ::worker::WorkerEvent& e) {
  return e.event_case() == ::worker::WorkerEvent::kJobResult || e.event_case() == ::worker::WorkerEvent::kError;
}
}  // namespace

struct JobStream::Call : detail::StreamCall<grpc::ClientReaderWriter<grpc::ByteBuffer, grpc::ByteBuffer>> {
  bool under_way = false;  // a command was sent, its final event not read yet

  // Collects the status of a call that gRPC says is over.
  void collect_end() {
    grpc::ByteBuffer ignored;
    // Finish() waits for the call to end, which may not happen while messages are still unread, so
    // they are read away first.
    while (stream->Read(&ignored)) {
    }
    grpc::Status status = stream->Finish();
    finished = true;
    if (!status.ok() && !failure) failure = CallStatus::from(status);
  }

  Result<void, CallStatus> send(const ::worker::JobCommand& command, std::stop_token stop) {
    if (failure) return std::unexpected(*failure);
    if (!finished && under_way) {
      failure = CallStatus{grpc::StatusCode::INTERNAL, "A command was sent before the previous one had ended"};
      end_now();
    }
    // A call that ended with status OK has no failure, yet it can take no more commands. One is
    // recorded here, so next() returns it too from now on.
    if (finished) {
      if (!failure) failure = CallStatus{grpc::StatusCode::UNKNOWN, "Worker stream has ended"};
      return std::unexpected(*failure);
    }
    cancel.reset();
    cancel.emplace(std::move(stop), detail::CancelCall{&ctx});
    under_way = true;
    if (!stream->Write(encode_message(command))) {
      // A failed Write only says that the call is over; the reason comes from its final status.
      collect_end();
      if (!failure) failure = CallStatus{grpc::StatusCode::UNKNOWN, "Worker stream has ended"};
      return std::unexpected(*failure);
    }
    return {};
  }

  Result<std::optional<::worker::WorkerEvent>, CallStatus> next() {
    // This error is returned without being recorded in `failure`, so a later send() still works.
    if (!finished && !failure && !under_way) {
      return std::unexpected(CallStatus{grpc::StatusCode::INTERNAL, "No command is under way on the worker stream"});
    }
    if (!finished) {
      grpc::ByteBuffer bytes;
      if (stream->Read(&bytes)) {
        ::worker::WorkerEvent e;
        Result<void, CallStatus> decoded = decode_message(bytes, e);
        if (decoded) {
          if (is_final(e)) {
            under_way = false;
            // The command's stop token is let go here, so a late stop request cannot cancel the
            // call that the next command will use.
            cancel.reset();
          }
          return std::optional<::worker::WorkerEvent>(std::move(e));
        }
        failure = decoded.error();
        end_now();
      } else {
        collect_end();
      }
    }
    if (failure) return std::unexpected(*failure);
    return std::nullopt;
  }
};

JobStream::JobStream(std::unique_ptr<Call> call) : call_(std::move(call)) {}
JobStream::JobStream(JobStream&&) noexcept = default;
JobStream& JobStream::operator=(JobStream&&) noexcept = default;
JobStream::~JobStream() = default;

Result<JobStream, CallStatus> JobStream::open(const Connection& conn, std::stop_token stop) {
  TRY(wait_until_ready(conn, runtime::Deadline::never(), stop));
  // The gRPC stream works with raw pointers to the channel and the context, so the Call holds
  // both; being on the heap, it keeps its address when the JobStream is moved.
  auto call = std::make_unique<Call>();
  call->channel = conn.channel;
  prepare_context(call->ctx, conn, runtime::Deadline::never());
  call->stream.reset(grpc::internal::ClientReaderWriterFactory<grpc::ByteBuffer, grpc::ByteBuffer>::Create(
      call->channel.get(), grpc::internal::RpcMethod(kExecutePhases, grpc::internal::RpcMethod::BIDI_STREAMING),
      &call->ctx));
  return JobStream(std::move(call));
}

Result<void, CallStatus> JobStream::send(const ::worker::JobCommand& command, std::stop_token stop) {
  return call_->send(command, std::move(stop));
}

Result<std::optional<::worker::WorkerEvent>, CallStatus> JobStream::next() { return call_->next(); }

// call_ is null once the stream has been moved from.
bool JobStream::ready() const { return call_ && !call_->finished && !call_->failure && !call_->under_way; }

}  // namespace zr::grpc_process
