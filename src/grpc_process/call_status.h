// File: grpc_process/call_status.h
//
// CallStatus is what a call of the worker or plug clients gives instead of
// its answer: a gRPC status code and its message, after the rules that both
// clients share:
//
//   - before each call the client waits until the channel can take a
//     request; when it cannot: Unknown, "Service was not ready: {}" with the
//     transport error;
//   - a unary answer without a message: Internal, "Missing response message.";
//   - an answer larger than the 4 MiB receive limit: OutOfRange, "Error,
//     decoded message length too large: found {} bytes, the limit is: {}
//     bytes";
//   - any other status (also a non-OK status sent by the Python side) as it
//     came, except for transport failures (below).
//
// Transport failures, the crash marker: when the connection to a child is
// lost (the process died or was killed, the socket was reset or closed), the
// text of the status always contains "Connection closed" (or gRPC's own
// "Broken pipe" or "IPC error", kept as they came), which the orchestrator
// takes for a crashed worker:
//   - a channel that cannot take a request gives Unknown with
//     "Service was not ready: Connection closed: {detail}", for example
//     "Service was not ready: Connection closed: unix connect error:
//     Connection refused (os error 111)";
//   - a call that fails with Unavailable (gRPC's code for a broken or
//     refused transport) keeps that code and gets its message prefixed:
//     "Connection closed: Socket closed".
// Our own time limits give DeadlineExceeded and a cancellation gives
// Cancelled; neither carries the marker.
//
// to_string() is the status in its text form, "{code}: {message}", for
// example "Unavailable: Connection closed: Socket closed".
//
// Thread: plain values and pure functions.
#pragma once

#include <grpcpp/support/status.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zr::grpc_process {

// The marker that a transport failure's text always contains.
inline constexpr std::string_view kConnectionClosed = "Connection closed";

struct CallStatus {
  grpc::StatusCode code = grpc::StatusCode::UNKNOWN;
  std::string message;

  // CallStatus::from()
  //
  // A non-OK status of a finished call, after the shared rules above.
  // REQUIRES: !status.ok().
  static CallStatus from(const grpc::Status& status);

  // CallStatus::not_ready()
  //
  // Unknown with "Service was not ready: Connection closed: {detail}".
  static CallStatus not_ready(std::string_view detail);

  // "{code}: {message}".
  std::string to_string() const;

  bool operator==(const CallStatus&) const = default;
};

// code_name()
//
// The code's name as the rest of the system writes it: "Ok", "Cancelled",
// "Unknown", "InvalidArgument", "DeadlineExceeded", ..., "OutOfRange",
// "Unimplemented", "Internal", "Unavailable", "DataLoss", "Unauthenticated".
std::string_view code_name(grpc::StatusCode code);

}  // namespace zr::grpc_process
