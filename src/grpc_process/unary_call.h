// File: grpc_process/unary_call.h
//
// unary_call() runs one unary call on a child's connection by the rules
// both child clients share (grpc_process/call_status.h): wait until the
// channel can take a request, send the run secret, bound the call by
// `deadline`, cancel it when `stop` fires, decode the answer strictly
// (grpc_process/message_codec.h) and turn a non-OK status into a CallStatus.
//
// Thread: blocks the caller until the answer, the deadline or the stop.
//
// Example:
//   plug::StatusResponse out;
//   TRY(unary_call(conn, "/plug.PlugService/GetStatus", plug::StatusRequest(), out, deadline, stop));
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/client_context.h>

#include <stop_token>

#include "core/result.h"
#include "grpc_process/call_status.h"
#include "grpc_process/grpc_channel.h"
#include "runtime/deadline.h"

namespace zr::grpc_process {

namespace detail {
// Cancels a call from the thread that requests the stop.
struct CancelCall {
  grpc::ClientContext* ctx;
  void operator()() const noexcept { ctx->TryCancel(); }
};
}  // namespace detail

// unary_call()
//
// `method` is the call's HTTP/2 path, "/plug.PlugService/GetStatus"; it must
// outlive the call (a literal). `response` is filled on success.
[[nodiscard]] Result<void, CallStatus> unary_call(const Connection& conn, const char* method,
                                                  const google::protobuf::Message& request,
                                                  google::protobuf::Message& response, runtime::Deadline deadline,
                                                  std::stop_token stop);

}  // namespace zr::grpc_process
