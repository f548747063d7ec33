/*
 * Decodes hand-written byte strings and compares the exact error text, field path included, then
 * takes a filled message through encoding and back.
 */
#include "grpc_process/message_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grpc_process/testdata/grpc_test_support.h"
#include "proto/plug.pb.h"
#include "proto/worker.pb.h"

namespace zr::grpc_process {
namespace {

using namespace std::string_literals;

// Puts the bytes into a gRPC buffer of one slice, and gives back the decoded message or the
// CallStatus.
template <class M>
Result<M, CallStatus> decode(const std::string& bytes) {
  grpc::Slice slice(bytes);
  grpc::ByteBuffer buffer(&slice, 1);
  M out;
  TRY(decode_message(buffer, out));
  return out;
}

TEST(MessageCodec, StrictDecoding) {
  struct Case {
    std::string bytes;
    std::string problem;  // empty: decodes
  };
  // A tag byte here is the field number times 8 plus the wire type. In 0a 03 2a 01 ff, 0a is field
  // 1 with type 2 and length 3, 2a inside it is field 5 with type 2 and length 1, and ff is not
  // UTF-8. In the two cases starting with 12, the length 5 runs past the bytes left, so the path
  // stops at `error` and nothing inside it is checked.
  const std::vector<Case> events = {
      {""s, ""},
      {"\x0a\x02\x08\x01"s, ""},                      // job_result {success: true}
      {"\x48\x07"s, ""},                              // only an unknown tag: an empty event
      {"\x0a\x04\x08\x01\x78\x05"s, ""},              // an unknown tag inside the result
      {"\x08\x01"s, "worker.WorkerEvent.job_result: invalid wire type: 0 (expected 2)"},
      {"\x0a\x03\x2a\x01\xff"s,
       "worker.WorkerEvent.job_result: worker.JobResult.error: invalid string value: data is not UTF-8 encoded"},
      {"\x12\x05\x0a\x03\x61\x62"s, "worker.WorkerEvent.error: buffer underflow"},
      {"\x12\x05\x61\x62"s, "worker.WorkerEvent.error: buffer underflow"},
      {"\x0a\x02\x32\x05"s,
       "worker.WorkerEvent.job_result: worker.JobResult.exit_code: invalid wire type: 2 (expected 0)"},
  };
  for (const Case& c : events) {
    Result<::worker::WorkerEvent, CallStatus> e = decode<::worker::WorkerEvent>(c.bytes);
    if (c.problem.empty()) {
      EXPECT_TRUE(e) << e.error().to_string();
    } else {
      ASSERT_FALSE(e) << c.problem;
      EXPECT_EQ(e.error(), (CallStatus{grpc::StatusCode::INTERNAL, "failed to decode Protobuf message: " + c.problem}));
    }
  }

  // Several members of the oneof: the last counts.
  Result<::worker::WorkerEvent, CallStatus> last = decode<::worker::WorkerEvent>("\x12\x00\x0a\x00"s);
  // The input holds zero bytes, which the s suffix keeps; a plain C string would end at the first
  // one.
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->has_job_result());

  // A bool sent as bytes, and a map value that is not UTF-8.
  EXPECT_EQ(decode<::plug::StatusResponse>("\x0a\x01\x01"s).error().message,
            "failed to decode Protobuf message: plug.StatusResponse.success: invalid wire type: 2 (expected 0)");
  // A map entry is checked like a nested message, which is why StateEntry.value appears in the
  // path.
  EXPECT_EQ(decode<::plug::StatusResponse>("\x1a\x06\x0a\x01k\x12\x01\xfe"s).error().message,
            "failed to decode Protobuf message: plug.StatusResponse.state: plug.StatusResponse.StateEntry.value: "
            "invalid string value: data is not UTF-8 encoded");
  Result<::plug::StatusResponse, CallStatus> ok = decode<::plug::StatusResponse>("\x08\x01\x12\x00"s);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->has_error());  // present and empty
}

TEST(MessageCodec, RoundTrip) {
  ::worker::JobCommand c;
  c.set_job_id("id");
  c.mutable_ui_config();
  // Zero is also what an unset field reads as, so only the has_timeout_ms() check below shows that
  // it was carried over.
  c.set_timeout_ms(0);
  (*c.mutable_plug_endpoints())["psu"] = "127.0.0.1:5";
  grpc::ByteBuffer b = encode_message(c);
  ::worker::JobCommand back;
  ASSERT_TRUE(decode_message(b, back));
  // Comparing bytes works because the map has one entry; with several, their order could differ
  // between equal messages.
  EXPECT_EQ(back.SerializeAsString(), c.SerializeAsString());
  EXPECT_TRUE(back.has_ui_config());
  EXPECT_TRUE(back.has_timeout_ms());
}

}  // namespace
}  // namespace zr::grpc_process
