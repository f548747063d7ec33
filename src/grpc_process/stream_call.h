// File: grpc_process/stream_call.h
//
// detail::StreamCall<Stream> is the state one open streaming call to a
// worker keeps (PhaseStream's and JobStream's, which add their own): the
// channel it keeps alive, its context, the sync stream of raw bytes, how it
// ended, and the stop callback that cancels it. Destroying one that has not
// ended cancels the call and collects its end, so nothing the call uses is
// freed while gRPC still works on it.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/support/byte_buffer.h>

#include <memory>
#include <optional>
#include <stop_token>

#include "grpc_process/call_status.h"
#include "grpc_process/unary_call.h"

namespace zr::grpc_process::detail {

template <class Stream>
struct StreamCall {
  StreamCall() = default;
  StreamCall(const StreamCall&) = delete;
  StreamCall& operator=(const StreamCall&) = delete;

  ~StreamCall() {
    cancel.reset();
    if (stream && !finished) end_now();
  }

  // Cancels what is left of the call and collects its end.
  void end_now() {
    ctx.TryCancel();
    grpc::ByteBuffer ignored;
    while (stream->Read(&ignored)) {
    }
    (void)stream->Finish();
    finished = true;
  }

  std::shared_ptr<grpc::Channel> channel;
  grpc::ClientContext ctx;
  // Raw bytes, decoded by our strict rules (grpc_process/message_codec.h).
  std::unique_ptr<Stream> stream;
  bool finished = false;              // Finish() has given the status
  std::optional<CallStatus> failure;  // how it ended when not OK
  // Declared last, so it is gone before the stream and the context.
  std::optional<std::stop_callback<CancelCall>> cancel;
};

}  // namespace zr::grpc_process::detail
