// PlugServiceClient against a real Python gRPC server
// (testdata/grpc_test_server.py) in its three modes.
#include "grpc_process/plug_service_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/log_capture.h"
#include "grpc_process/testdata/grpc_test_support.h"

namespace zr::grpc_process {
namespace {

using namespace std::chrono_literals;
using grpc::StatusCode;
using Clock = std::chrono::steady_clock;
using runtime::Deadline;
using test_support::start_server;

// The good path from start to tear-down: an answer with its optional error present, one with it
// absent, then a stop that needs no force and logs no warning.
TEST(PlugServiceClient, AWellBehavedPlug) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  auto proc = start_server<PlugServiceClient>(*python, "normal");
  ASSERT_TRUE(proc) << proc.error();
  const PlugServiceClient client = proc->client();

  // Unknown tags are skipped; an optional text keeps its presence.
  Result<::plug::StatusResponse, CallStatus> s = client.get_status(Deadline::after(5s));
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_TRUE(s->success());
  ASSERT_TRUE(s->has_error());
  EXPECT_EQ(s->error(), "note");
  EXPECT_EQ(s->state().at("k"), "v");

  Result<::plug::CleanupResponse, CallStatus> c = client.cleanup();
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_FALSE(c->has_error());  // absent, not empty

  // Capturing starts here, so warnings from the start-up do not count against the shutdown.
  log::CaptureSink logs;
  proc->graceful_shutdown(3, [](PlugServiceClient p) {
    (void)p.cleanup();
    // The server must still answer Shutdown after two Cleanup calls, the one above and the one in
    // this callback.
    EXPECT_TRUE(p.shutdown());
  });
  EXPECT_EQ(proc->pid(), -1);
  EXPECT_TRUE(logs.messages(log::Level::Warn).empty());
}

// Each server mode makes the three methods fail in different ways, and the checks compare the
// CallStatus that reaches the caller, mostly code and text together.
TEST(PlugServiceClient, StatusesOfAMisbehavingPlug) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  {
    auto proc = start_server<PlugServiceClient>(*python, "odd");
    ASSERT_TRUE(proc) << proc.error();
    const PlugServiceClient client = proc->client();
    EXPECT_EQ(client.get_status(Deadline::after(5s)).error(),
              (CallStatus{StatusCode::FAILED_PRECONDITION, "plug says no"}));
    // A Cleanup that never answers costs exactly its limit.
    auto t0 = Clock::now();
    EXPECT_EQ(client.cleanup(Deadline::after(400ms)).error(),
              (CallStatus{StatusCode::DEADLINE_EXCEEDED, "Deadline Exceeded"}));
    // The lower bound shows that the call did not give up early, the upper one that it returned
    // soon after its 400 ms were over.
    EXPECT_GE(Clock::now() - t0, 400ms);
    EXPECT_LT(Clock::now() - t0, 1500ms);
    // A stop cancels a call in flight.
    std::stop_source stop;
    // Declared after `stop`, so it is joined before the stop source goes away.
    std::jthread canceller([&] {
      std::this_thread::sleep_for(200ms);
      stop.request_stop();
    });
    // The stop comes after about 200 ms and the deadline after 10 s, so Cancelled can be told
    // apart from a time-out.
    EXPECT_EQ(client.cleanup(Deadline::after(10s), stop.get_token()).error().code, StatusCode::CANCELLED);
    EXPECT_EQ(client.shutdown().error(), (CallStatus{StatusCode::INTERNAL, "Missing response message."}));
  }
  {
    auto proc = start_server<PlugServiceClient>(*python, "garbled");
    ASSERT_TRUE(proc) << proc.error();
    const PlugServiceClient client = proc->client();
    Result<::plug::StatusResponse, CallStatus> s = client.get_status(Deadline::after(5s));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().code, StatusCode::INTERNAL);
    // The text names the message and the field at which decoding stopped.
    EXPECT_EQ(s.error().message, "failed to decode Protobuf message: plug.StatusResponse.error: buffer underflow");
    EXPECT_EQ(client.cleanup().error(), (CallStatus{StatusCode::RESOURCE_EXHAUSTED, "too many calls"}));
    // 5242885 bytes are 5 MiB plus 5 bytes, above the limit of 4194304 bytes, which is 4 MiB.
    EXPECT_EQ(client.shutdown().error(),
              (CallStatus{StatusCode::OUT_OF_RANGE, "Error, decoded message length too large: found 5242885 bytes, "
                                                    "the limit is: 4194304 bytes"}));
  }
}

TEST(PlugServiceClient, AKilledPlugIsNotReady) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  auto proc = start_server<PlugServiceClient>(*python, "normal");
  ASSERT_TRUE(proc) << proc.error();
  const PlugServiceClient client = proc->client();
  // A first good answer proves that the channel was connected, so the next call meets a connection
  // that breaks, not one that was never made.
  ASSERT_TRUE(client.get_status(Deadline::after(5s)));
  ASSERT_TRUE(proc->force_kill());
  Result<::plug::StatusResponse, CallStatus> s = client.get_status(Deadline::after(5s));
  ASSERT_FALSE(s);
  // Either the call saw the connection go, or the wait before it did.
  // A write to the dead peer's socket may fail first: "Broken pipe", also a crash marker.
  EXPECT_TRUE(s.error().message.find("Connection closed") != std::string::npos ||
              s.error().message.find("Broken pipe") != std::string::npos)
      << s.error().to_string();
  // By now nothing listens on the port, so the wait for a ready channel fails and the text is
  // exact; 111 is ECONNREFUSED on Linux.
  s = client.get_status(Deadline::after(5s));
  EXPECT_EQ(s.error(), CallStatus::not_ready("unix connect error: Connection refused (os error 111)"));
}

}  // namespace
}  // namespace zr::grpc_process
