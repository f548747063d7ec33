// The generated protocol code links, and its messages keep presence and
// round-trip through the wire form.
#include "proto/plug.grpc.pb.h"
#include "proto/plug.pb.h"
#include "proto/plug_call.grpc.pb.h"
#include "proto/plug_call.pb.h"
#include "proto/worker.grpc.pb.h"
#include "proto/worker.pb.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProtoMessages, JobCommandRoundTripKeepsPresence) {
  worker::JobCommand cmd;
  cmd.set_job_id("0b6c5f8e-2a4d-4c61-9a36-1f0e7d2b9c11");
  cmd.set_slot_id("<shared>");
  cmd.set_module("phases/power.py");
  cmd.set_callable_name("measure");
  (*cmd.mutable_plug_endpoints())["psu"] = "127.0.0.1:50051";
  // Calling the mutable accessor is enough to create the submessage, so it goes on the wire with
  // length 0 and has_ui_config() holds after parsing.
  cmd.mutable_ui_config();  // present and empty
  cmd.set_timeout_ms(0);    // present although 0
  cmd.set_retry_count(0);   // singular: not written
  cmd.mutable_unit_info();  // present, all fields absent

  std::string wire;
  ASSERT_TRUE(cmd.SerializeToString(&wire));
  worker::JobCommand back;
  ASSERT_TRUE(back.ParseFromString(wire));
  EXPECT_EQ(back.job_id(), cmd.job_id());
  EXPECT_EQ(back.plug_endpoints().at("psu"), "127.0.0.1:50051");
  EXPECT_TRUE(back.has_ui_config());
  EXPECT_EQ(back.ui_config().components_size(), 0);
  EXPECT_TRUE(back.has_timeout_ms());
  EXPECT_EQ(back.timeout_ms(), 0u);
  EXPECT_TRUE(back.has_unit_info());
  EXPECT_FALSE(back.unit_info().has_serial_number());

  // A field without presence is skipped when it holds its default, so setting retry_count to 0
  // leaves the message at 0 bytes, the same as an untouched one; timeout_ms tracks presence, so
  // its 0 above is written.
  worker::JobCommand bare;
  bare.set_retry_count(0);
  EXPECT_EQ(bare.ByteSizeLong(), 0u);
  EXPECT_FALSE(bare.has_timeout_ms());
  EXPECT_FALSE(bare.has_unit_info());
}

TEST(ProtoMessages, WorkerEventOneofAndPlugMessages) {
  worker::WorkerEvent ev;
  auto* result = ev.mutable_job_result();
  result->set_phase_result_json("\"retry\"");
  auto* m = result->add_measurements();
  m->set_name("v");
  m->set_value_json(R"({"Numeric": 3.3})");
  std::string wire;
  ASSERT_TRUE(ev.SerializeToString(&wire));
  worker::WorkerEvent back;
  ASSERT_TRUE(back.ParseFromString(wire));
  // Fatal on a mismatch: job_result() would then return the default instance, whose empty list has
  // no element 0 to read.
  ASSERT_EQ(back.event_case(), worker::WorkerEvent::kJobResult);
  EXPECT_EQ(back.job_result().measurements(0).value_json(), R"({"Numeric": 3.3})");
  EXPECT_FALSE(back.job_result().has_error());

  // An unknown tag alone leaves the event empty.
  worker::WorkerEvent unknown;
  // The tag byte 0x30 is 48 = 6 * 8 + 0: field number 6, wire type 0 (varint). The parser accepts
  // a field it does not know, so parsing succeeds while no oneof member gets set.
  ASSERT_TRUE(unknown.ParseFromString(std::string("\x30\x01", 2)));  // field 6, varint 1
  EXPECT_EQ(unknown.event_case(), worker::WorkerEvent::EVENT_NOT_SET);

  plug::StatusResponse status;
  status.set_error("");
  // SerializeToString() clears its target first, so the bytes of the event above do not leak into
  // this message.
  ASSERT_TRUE(status.SerializeToString(&wire));
  plug::StatusResponse status_back;
  ASSERT_TRUE(status_back.ParseFromString(wire));
  EXPECT_TRUE(status_back.has_error());  // empty but present
  EXPECT_FALSE(status_back.success());

  zr::plugcall::CallResponse call;
  // Taking the mutable submessage already selects the oneof case; setting the type only fills it.
  call.mutable_error()->set_type("ValueError");
  EXPECT_EQ(call.outcome_case(), zr::plugcall::CallResponse::kError);
}

TEST(ProtoMessages, StubsLink) {
  // Creating a channel does not connect, so no server has to listen at this address; the stubs are
  // built but no call is made.
  auto channel = grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
  EXPECT_NE(worker::Worker::NewStub(channel), nullptr);
  EXPECT_NE(plug::PlugService::NewStub(channel), nullptr);
  EXPECT_NE(zr::plugcall::PlugCall::NewStub(channel), nullptr);
}

}  // namespace
