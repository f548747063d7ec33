/*
 * Turns protobuf messages into gRPC byte buffers and back, refusing input that the library's own
 * parser would let through. Decoding joins the buffer's slices into one string, walks its bytes
 * against the message's descriptor, and only then parses them. The walk is done by two functions
 * that call each other: check() goes through the fields of one message, and check_nested() opens a
 * message inside it. The first problem ends the walk and is passed outward, each enclosing field
 * putting its name in front.
 */
#include "grpc_process/message_codec.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/support/slice.h>

#include <fmt/format.h>

#include <vector>

#include "core/unicode.h"

namespace zr::grpc_process {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::io::CodedInputStream;
using WireType = google::protobuf::internal::WireFormatLite::WireType;
using google::protobuf::internal::WireFormatLite;

WireType expected_wire_type(const FieldDescriptor& f) {
  return WireFormatLite::WireTypeForFieldType(static_cast<WireFormatLite::FieldType>(f.type()));
}

std::optional<std::string> check(CodedInputStream& in, const Descriptor& type, int depth);

// Checks one length-delimited message body of `type`.
std::optional<std::string> check_nested(CodedInputStream& in, const Descriptor& type, int depth) {
  // The outermost message has depth 0, so 100 levels inside it pass and the 101st is refused.
  if (depth > kMaxMessageDepth) return std::string("recursion limit reached");
  uint32_t length = 0;
  if (!in.ReadVarint32(&length)) return std::string("buffer underflow");
  // PushLimit silently keeps the outer limit when asked for more, so a length that is too long
  // must be caught here. The test also keeps the cast to int below in range.
  if (in.BytesUntilLimit() >= 0 && static_cast<int64_t>(length) > in.BytesUntilLimit()) {
    return std::string("buffer underflow");
  }
  CodedInputStream::Limit limit = in.PushLimit(static_cast<int>(length));
  std::optional<std::string> problem = check(in, type, depth);
  in.PopLimit(limit);
  return problem;
}

std::optional<std::string> check(CodedInputStream& in, const Descriptor& type, int depth) {
  for (;;) {
    const uint32_t tag = in.ReadTag();
    if (tag == 0) {
      // End of the message, or a tag of 0 inside it.
      if (in.BytesUntilLimit() > 0 || (in.BytesUntilLimit() < 0 && !in.ExpectAtEnd())) {
        return std::string("invalid tag value: 0");
      }
      return std::nullopt;
    }
    const int number = static_cast<int>(WireFormatLite::GetTagFieldNumber(tag));
    const WireType wire = WireFormatLite::GetTagWireType(tag);
    const FieldDescriptor* field = type.FindFieldByNumber(number);
    if (!field) {
      if (!WireFormatLite::SkipField(&in, tag)) return fmt::format("{}: buffer underflow", type.full_name());
      continue;
    }
    const std::string where = fmt::format("{}.{}", type.full_name(), field->name());
    const WireType want = expected_wire_type(*field);
    // Repeated numbers may come one by one with their own wire type or together as one packed run,
    // and a parser has to take both, however the field is declared.
    const bool packed = field->is_packable() && wire == WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
    if (wire != want && !packed) {
      return fmt::format("{}: invalid wire type: {} (expected {})", where, static_cast<int>(wire),
                         static_cast<int>(want));
    }
    // Map fields come this way too: each entry is a message with a key and a value field.
    if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
      if (std::optional<std::string> p = check_nested(in, *field->message_type(), depth + 1)) {
        return fmt::format("{}: {}", where, *p);
      }
      continue;
    }
    if (field->type() == FieldDescriptor::TYPE_STRING) {
      std::string text;
      uint32_t length = 0;
      if (!in.ReadVarint32(&length) || !in.ReadString(&text, static_cast<int>(length))) {
        return fmt::format("{}: buffer underflow", where);
      }
      if (!unicode::is_valid_utf8(text)) {
        return fmt::format("{}: invalid string value: data is not UTF-8 encoded", where);
      }
      continue;
    }
    // Numbers, bytes and packed runs are only stepped over, so the contents of a packed run are
    // left to the parser.
    if (!WireFormatLite::SkipField(&in, tag)) return fmt::format("{}: buffer underflow", where);
  }
}

}  // namespace

std::optional<std::string> check_wire_format(std::string_view bytes, const Descriptor& type) {
  CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  // With this limit set, check() can recognise the end of the outermost message in the same way as
  // that of a nested one.
  CodedInputStream::Limit limit = in.PushLimit(static_cast<int>(bytes.size()));
  std::optional<std::string> problem = check(in, type, 0);
  in.PopLimit(limit);
  return problem;
}

grpc::ByteBuffer encode_message(const google::protobuf::Message& message) {
  std::string bytes = message.SerializeAsString();
  grpc::Slice slice(std::move(bytes));
  return grpc::ByteBuffer(&slice, 1);
}

Result<void, CallStatus> decode_message(grpc::ByteBuffer& buffer, google::protobuf::Message& out) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) {
    return std::unexpected(
        CallStatus{grpc::StatusCode::INTERNAL, "failed to decode Protobuf message: unreadable buffer"});
  }
  for (const grpc::Slice& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
  buffer.Clear();
  // A message refused here leaves `out` untouched, while a failed parse below may leave it partly
  // filled.
  if (std::optional<std::string> problem = check_wire_format(bytes, *out.GetDescriptor())) {
    return std::unexpected(
        CallStatus{grpc::StatusCode::INTERNAL, fmt::format("failed to decode Protobuf message: {}", *problem)});
  }
  if (!out.ParseFromString(bytes)) {
    return std::unexpected(CallStatus{grpc::StatusCode::INTERNAL,
                                      fmt::format("failed to decode Protobuf message: {}", out.GetTypeName())});
  }
  return {};
}

}  // namespace zr::grpc_process
