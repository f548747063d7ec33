// Connecting to a child's port: refused and silent ports, through a real
// GrpcProcess start.
#include "grpc_process/grpc_channel.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "grpc_process/grpc_process.h"
#include "grpc_process/socket_folder.h"
#include "grpc_process/testdata/grpc_test_support.h"
#include "proc_probe.h"
#include "process/program_path.h"

namespace zr::grpc_process {
namespace {

using namespace std::chrono_literals;
using Channel = std::shared_ptr<grpc::Channel>;

SpawnOptions port_child(std::vector<std::string> args) {
  SpawnOptions o;
  o.interpreter = process::find_on_search_path("python3").value_or("python3");
  o.script = test_support::kTestData / "port_child.py";
  o.args = std::move(args);
  return o;
}

TEST(GrpcChannel, ConnectFailuresKillTheChild) {
  // Port 0 is a valid start-up line, but no socket has that number.
  Result<GrpcProcess<Channel>> p =
      GrpcProcess<Channel>::spawn(port_child({"--line", "GRPC_PORT:0"}), [](uint16_t port) {
        return connect_grpc_channel(port);
      });
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Failed to connect to gRPC service: unix connect error: No such file or directory (os error 2)");

  // A socket that accepts connections but speaks no HTTP/2.
  uint16_t silent_port = 0;
  p = GrpcProcess<Channel>::spawn(port_child({"--listen"}), [&](uint16_t port) {
    silent_port = port;
    return connect_grpc_channel(port, 300ms);
  });
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(),
            fmt::format("Failed to connect to gRPC service: timed out after 0.3s connecting to {}",
                        socket_path(silent_port).string()));
  EXPECT_TRUE(test::children_of(::getpid()).empty());
}

// gRPC polls each call's own completion queue, so the calls on different
// workers' channels never wait for one polling thread of the process; the
// choice stays out of the environment, so the children keep their default.
TEST(GrpcChannel, PollsEachCallsOwnQueueAndKeepsTheChoiceFromTheChildren) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  auto proc = test_support::start_server<WorkerClient>(*python, "normal");
  ASSERT_TRUE(proc) << proc.error();
  EXPECT_EQ(grpc_poller(), kGrpcPoller);
  EXPECT_EQ(std::getenv("GRPC_POLL_STRATEGY"), nullptr);
  const std::string environ = test::read_proc_file(fmt::format("/proc/{}/environ", proc->pid()));
  EXPECT_FALSE(environ.empty());
  EXPECT_EQ(environ.find("GRPC_POLL_STRATEGY"), std::string::npos);
}

TEST(GrpcChannel, ConnectsToARealServer) {
  ZR_REQUIRE_GRPC_PYTHON(python);
  auto proc = test_support::start_server<WorkerClient>(*python, "normal");
  ASSERT_TRUE(proc) << proc.error();
  const Connection& conn = proc->client().connection();
  EXPECT_EQ(conn.port, proc->port());
  EXPECT_EQ(conn.channel->GetState(false), GRPC_CHANNEL_READY);
  EXPECT_TRUE(wait_until_ready(conn, runtime::Deadline::after(1s), {}));
}

}  // namespace
}  // namespace zr::grpc_process
