#include "grpc_process/unary_call.h"

#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/support/byte_buffer.h>

#include "grpc_process/message_codec.h"

namespace zr::grpc_process {

Result<void, CallStatus> unary_call(const Connection& conn, const char* method,
                                    const google::protobuf::Message& request, google::protobuf::Message& response,
                                    runtime::Deadline deadline, std::stop_token stop) {
  TRY(wait_until_ready(conn, deadline, stop));
  grpc::ClientContext ctx;
  prepare_context(ctx, conn, deadline);
  const grpc::ByteBuffer sent = encode_message(request);
  grpc::ByteBuffer received;
  grpc::Status status;
  {
    // Gone before `ctx`: its destructor waits for a cancel running elsewhere.
    std::stop_callback cancel(stop, detail::CancelCall{&ctx});
    // Raw bytes both ways, so the answer is decoded by our strict rules.
    status = grpc::internal::BlockingUnaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(
        conn.channel.get(), grpc::internal::RpcMethod(method, grpc::internal::RpcMethod::NORMAL_RPC), &ctx, sent,
        &received);
  }
  if (!status.ok()) return std::unexpected(CallStatus::from(status));
  return decode_message(received, response);
}

}  // namespace zr::grpc_process
