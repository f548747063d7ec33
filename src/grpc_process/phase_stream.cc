/*
 * Runs one server-streaming gRPC call and hands out its decoded events one by one. start() waits
 * for the channel, sends the encoded command and blocks in read() for the first event, which it
 * parks in the call object. next() goes through the same read(), so the parked event comes out
 * before new bytes are read. A failure is stored in the call object too, so that later reads can
 * repeat it.
 */
#include "grpc_process/phase_stream.h"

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
constexpr const char* kExecutePhase = "/worker.Worker/ExecutePhase";
}  // namespace

struct PhaseStream::Call : detail::StreamCall<grpc::ClientReader<grpc::ByteBuffer>> {
  std::optional<::worker::WorkerEvent> first;  // read by start(), not handed out yet

  // The next event, or how the stream ended.
  Result<std::optional<::worker::WorkerEvent>, CallStatus> read() {
    if (first) {
      std::optional<::worker::WorkerEvent> e = std::move(first);
      // A moved-from optional still holds a value; without the reset the next read would hand out
      // an emptied event.
      first.reset();
      return e;
    }
    if (!finished) {
      grpc::ByteBuffer bytes;
      if (stream->Read(&bytes)) {
        ::worker::WorkerEvent e;
        Result<void, CallStatus> decoded = decode_message(bytes, e);
        if (decoded) return std::optional<::worker::WorkerEvent>(std::move(e));
        failure = decoded.error();
        end_now();
      } else {
        // Read() gives false once no message is left; Finish() tells why, and `finished` keeps it
        // from being called twice.
        grpc::Status status = stream->Finish();
        finished = true;
        if (!status.ok()) failure = CallStatus::from(status);
      }
    }
    if (failure) return std::unexpected(*failure);
    return std::nullopt;
  }
};

PhaseStream::PhaseStream(std::unique_ptr<Call> call) : call_(std::move(call)) {}
PhaseStream::PhaseStream(PhaseStream&&) noexcept = default;
PhaseStream& PhaseStream::operator=(PhaseStream&&) noexcept = default;
// Defined here, where Call is complete, because the unique_ptr deletes it.
PhaseStream::~PhaseStream() = default;

Result<PhaseStream, CallStatus> PhaseStream::start(const Connection& conn, const ::worker::JobCommand& command,
                                                   std::stop_token stop) {
  TRY(wait_until_ready(conn, runtime::Deadline::never(), stop));
  auto call = std::make_unique<Call>();
  call->channel = conn.channel;
  prepare_context(call->ctx, conn, runtime::Deadline::never());
  call->cancel.emplace(stop, detail::CancelCall{&call->ctx});
  call->stream.reset(grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(
      call->channel.get(), grpc::internal::RpcMethod(kExecutePhase, grpc::internal::RpcMethod::SERVER_STREAMING),
      &call->ctx, encode_message(command)));
  Result<std::optional<::worker::WorkerEvent>, CallStatus> first = call->read();
  if (!first) return std::unexpected(std::move(first).error());
  // Empty when the stream ended with OK before any event; next() then gives nullopt.
  call->first = std::move(*first);
  return PhaseStream(std::move(call));
}

Result<std::optional<::worker::WorkerEvent>, CallStatus> PhaseStream::next() {
  // A moved-from stream has no call and reads as ended.
  if (!call_) return std::nullopt;
  return call_->read();
}

}  // namespace zr::grpc_process
