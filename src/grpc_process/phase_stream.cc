#include "grpc_process/phase_stream.h"

#include <grpcpp/client_context.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/sync_stream.h>

#include <utility>

#include "grpc_process/message_codec.h"
#include "grpc_process/unary_call.h"

namespace zr::grpc_process {

namespace {
constexpr const char* kExecutePhase = "/worker.Worker/ExecutePhase";
}  // namespace

struct PhaseStream::Call {
  std::shared_ptr<grpc::Channel> channel;
  grpc::ClientContext ctx;
  // Raw bytes, decoded by our strict rules (grpc_process/message_codec.h).
  std::unique_ptr<grpc::ClientReader<grpc::ByteBuffer>> reader;
  std::optional<::worker::WorkerEvent> first;  // read by start(), not handed out yet
  bool finished = false;                       // Finish() has given the status
  std::optional<CallStatus> failure;           // how it ended when not OK
  // Declared last, so it is gone before the reader and the context.
  std::optional<std::stop_callback<detail::CancelCall>> cancel;

  ~Call() {
    cancel.reset();
    if (reader && !finished) end_now();
  }

  // Cancels what is left of the call and collects its end.
  void end_now() {
    detail::cancel_and_finish(ctx, *reader);
    finished = true;
  }

  // The next event, or how the stream ended.
  Result<std::optional<::worker::WorkerEvent>, CallStatus> read() {
    if (first) {
      std::optional<::worker::WorkerEvent> e = std::move(first);
      first.reset();
      return e;
    }
    if (!finished) {
      grpc::ByteBuffer bytes;
      if (reader->Read(&bytes)) {
        ::worker::WorkerEvent e;
        Result<void, CallStatus> decoded = decode_message(bytes, e);
        if (decoded) return std::optional<::worker::WorkerEvent>(std::move(e));
        failure = decoded.error();
        end_now();
      } else {
        grpc::Status status = reader->Finish();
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
PhaseStream::~PhaseStream() = default;

Result<PhaseStream, CallStatus> PhaseStream::start(const Connection& conn, const ::worker::JobCommand& command,
                                                   std::stop_token stop) {
  TRY(wait_until_ready(conn, runtime::Deadline::never(), stop));
  auto call = std::make_unique<Call>();
  call->channel = conn.channel;
  prepare_context(call->ctx, conn, runtime::Deadline::never());
  call->cancel.emplace(stop, detail::CancelCall{&call->ctx});
  call->reader.reset(grpc::internal::ClientReaderFactory<grpc::ByteBuffer>::Create(
      call->channel.get(), grpc::internal::RpcMethod(kExecutePhase, grpc::internal::RpcMethod::SERVER_STREAMING),
      &call->ctx, encode_message(command)));
  Result<std::optional<::worker::WorkerEvent>, CallStatus> first = call->read();
  if (!first) return std::unexpected(std::move(first).error());
  call->first = std::move(*first);
  return PhaseStream(std::move(call));
}

Result<std::optional<::worker::WorkerEvent>, CallStatus> PhaseStream::next() {
  if (!call_) return std::nullopt;
  return call_->read();
}

}  // namespace zr::grpc_process
