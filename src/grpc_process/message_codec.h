// File: grpc_process/message_codec.h
//
// Encoding requests and decoding answers of the child protocols by the
// usual protocol-buffer rules, strictly: fields with unknown tags are
// skipped, but a known field with the wrong wire type, a text field that is
// not UTF-8, a length that runs past its message or nesting deeper than 100
// levels makes the whole message undecodable.
//
// The clients move messages as raw bytes and decode them here, because the
// generated gRPC stubs treat an answer that fails to decode like no answer
// at all (a stream would just end, a unary call would report "no message"),
// and the protobuf library keeps a known field of the wrong wire type as an
// unknown field instead of refusing the message.
//
// Thread: pure functions.
//
// Example:
//   worker::WorkerEvent e;
//   TRY(decode_message(buffer, e));   // CallStatus Internal on failure
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <grpcpp/support/byte_buffer.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "grpc_process/call_status.h"

namespace zr::grpc_process {

// The deepest nesting of messages a decoded message may have.
inline constexpr int kMaxMessageDepth = 100;

// encode_message()
//
// `message` serialised into a buffer for a call.
grpc::ByteBuffer encode_message(const google::protobuf::Message& message);

// decode_message()
//
// Fills `out` from `buffer` (consumed). A buffer that does not decode gives
// Internal with the description, "failed to decode Protobuf message: {}".
[[nodiscard]] Result<void, CallStatus> decode_message(grpc::ByteBuffer& buffer, google::protobuf::Message& out);

// check_wire_format()
//
// The first reason `bytes` is not a valid encoding of a `type` message
// ("worker.JobResult.error: invalid string value: data is not UTF-8
// encoded"), or nullopt.
std::optional<std::string> check_wire_format(std::string_view bytes, const google::protobuf::Descriptor& type);

}  // namespace zr::grpc_process
