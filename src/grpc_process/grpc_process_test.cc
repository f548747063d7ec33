// GrpcProcess with real Python children that serve no gRPC: the start-up
// line, the environment, output forwarding, stops and group kills. The
// client here is a stand-in; grpc_channel_test.cc and the client tests
// connect for real.
#include "grpc_process/grpc_process.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/log_capture.h"
#include "eventually.h"
#include "grpc_process/log_target.h"
#include "grpc_process/process_groups.h"
#include "proc_probe.h"
#include "process/program_path.h"

namespace zr::grpc_process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds just the number the factory was called with, so a test can compare what the client got
// with what the child announced.
struct FakeClient {
  uint16_t port = 0;
};
using FakeProcess = GrpcProcess<FakeClient>;

// Lines: what the output handler received, shared with the reader threads.
struct Lines {
  // Guards `got`: the output handler appends on the reader threads while the test thread reads.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;

  // Returns a copy made under the lock, so the caller can compare it while readers go on
  // appending.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return got;
  }
  // Waits until a line starting with `prefix` came; returns it (or "").
  std::string wait_for(std::string_view prefix, std::chrono::milliseconds limit = 5000ms) {
    // The predicate scans `got` from its start on each wake-up, so a line that arrived before the
    // call is found too. The match is copied out under the lock, because a later append may move
    // the vector's elements. On a timeout `found` stays empty, which callers have to check or let
    // pid_after() trip over.
    std::unique_lock lock(mu);
    std::string found;
    cv.wait_for(lock, limit, [&] {
      for (const std::string& l : got)
        if (l.starts_with(prefix)) {
          found = l;
          return true;
        }
      return false;
    });
    return found;
  }
};

// When the search finds nothing, the bare name is passed on, so a missing interpreter shows up as
// a failed start in the test that needs it.
std::string python() {
  Result<std::filesystem::path> p = process::find_on_search_path("python3");
  return p ? p->string() : "python3";
}

// Without `lines` the handler stays empty, and build_command() then sends the child's standard
// error to /dev/null. With it, the handler holds its own reference, so the buffer lives as long as
// a reader may still write to it.
SpawnOptions options(std::vector<std::string> args, std::shared_ptr<Lines> lines = nullptr) {
  SpawnOptions o;
  o.interpreter = python();
  o.script = std::filesystem::path(ZR_SOURCE_DIR) / "src/grpc_process/testdata/port_child.py";
  o.args = std::move(args);
  if (lines) {
    o.on_output = [lines](std::string_view line) {
      {
        // The lock ends with the inner block, before the notify, so a woken waiter does not run
        // straight into a held mutex.
        std::lock_guard lock(lines->mu);
        lines->got.emplace_back(line);
      }
      lines->cv.notify_all();
    };
  }
  return o;
}

// This factory cannot fail, so an error returned here comes from GrpcChild::start().
Result<FakeProcess> start(SpawnOptions o) {
  return FakeProcess::spawn(std::move(o), [](uint16_t port) -> Result<FakeClient> { return FakeClient{port}; });
}

// Mirrors the text of invalid_port_line(). `line` has to be given already trimmed, since the start
// trims what it quotes.
std::string invalid(std::string_view line) {
  return "Invalid port line from gRPC process: " + std::string(line) +
         "\nPython worker may have crashed during startup.\nCheck logs above for Python errors.";
}

// Turns "GRANDCHILD:123" into 123. The empty string of a timed-out wait_for() is shorter than the
// prefix, so substr() throws std::out_of_range and the test fails instead of going on with a
// made-up pid.
pid_t pid_after(const std::string& line, std::string_view prefix) {
  return static_cast<pid_t>(std::stol(line.substr(prefix.size())));
}

TEST(GrpcProcessStart, PortLineTable) {
  struct Case {
    std::vector<std::string> args;
    // Either the announced port or the complete error text of the start.
    Result<uint16_t> want;
  };
  // Blanks are accepted around the whole line but not after the colon, and the number must fit a
  // uint16_t: 65536 is one more than its largest value, 65535.
  const std::vector<Case> cases = {
      {{"--line", "GRPC_PORT:50051"}, 50051},
      {{"--line", "  GRPC_PORT:50051\r"}, 50051},
      {{"--line", "GRPC_PORT:+8080"}, 8080},
      {{"--line", "GRPC_PORT:0"}, 0},
      // The line counts even when the child then exits.
      {{"--raw", "475250435f504f52543a3132", "--exit", "0"}, 12},
      {{"--line", "GRPC_PORT:"}, std::unexpected(invalid("GRPC_PORT:"))},
      {{"--line", "GRPC_PORT: 8080"}, std::unexpected(invalid("GRPC_PORT: 8080"))},
      {{"--line", "GRPC_PORT:-1"}, std::unexpected(invalid("GRPC_PORT:-1"))},
      {{"--line", "GRPC_PORT:+"}, std::unexpected(invalid("GRPC_PORT:+"))},
      {{"--line", "GRPC_PORT:65536"}, std::unexpected(invalid("GRPC_PORT:65536"))},
      {{"--line", "GRPC_PORT:8080x"}, std::unexpected(invalid("GRPC_PORT:8080x"))},
      {{"--line", "grpc_port:8080"}, std::unexpected(invalid("grpc_port:8080"))},
      {{"--line", "  garbage \t"}, std::unexpected(invalid("garbage"))},
      // A banner before the start-up line fails the start.
      {{"--line", "Starting worker...", "--line", "GRPC_PORT:50051"},
       std::unexpected(invalid("Starting worker..."))},
      // An exit before any output: the line text is empty.
      {{"--err", "Traceback: no module named grpc", "--exit", "1"}, std::unexpected(invalid(""))},
      {{"--raw", "475250435fff0a"},
       std::unexpected("Failed to read port from gRPC process: stream did not contain valid UTF-8")},
  };
  for (const Case& c : cases) {
    std::string label = c.args.size() > 1 ? c.args[1] : c.args[0];
    Result<FakeProcess> p = start(options(c.args));
    // Asks whether a value is held, not whether it is nonzero, so the case that wants port 0 is
    // checked as a success.
    if (c.want) {
      ASSERT_TRUE(p) << label << ": " << p.error();
      EXPECT_EQ(p->port(), *c.want) << label;
      // Shows that spawn() passed the factory the same number that the handle reports.
      EXPECT_EQ(p->client().port, *c.want) << label;
    } else {
      ASSERT_FALSE(p) << label;
      EXPECT_EQ(p.error(), c.want.error()) << label;
    }
  }
  // Each handle was destroyed at the end of its loop pass and each failed start cleaned up after
  // itself, so not even a zombie may be left.
  EXPECT_TRUE(test::children_of(::getpid()).empty());
}

// A failed start destroys its GrpcChild before returning, and finish() there waits up to 1 s for
// the readers to reach the end of their streams. That is why a plain snapshot() is enough here,
// with no wait_for().
TEST(GrpcProcessStart, ErrorOutputOfAFailedStartReachesTheHandlerFirst) {
  auto lines = std::make_shared<Lines>();
  Result<FakeProcess> p =
      start(options({"--err", "Traceback (most recent call last):", "--err-raw", "6261642dff0a", "--err",
                     "ModuleNotFoundError: No module named 'grpc'", "--exit", "1"},
                    lines));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), invalid(""));
  // Read to the end, lossily: the line after the bad byte still came.
  EXPECT_EQ(lines->snapshot(), (std::vector<std::string>{"Traceback (most recent call last):", "bad-\xEF\xBF\xBD",
                                                         "ModuleNotFoundError: No module named 'grpc'"}));
}

TEST(GrpcProcessStart, SpawnAndFactoryFailures) {
  SpawnOptions o = options({});
  // The spawn itself fails here, so there is no child to clean up and the factory is not called.
  o.interpreter = "/nonexistent/python3";
  Result<FakeProcess> p = start(std::move(o));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Failed to spawn gRPC process: cannot run /nonexistent/python3: not found");

  // A factory error comes back unchanged, and the child's group is killed
  // (its grandchild with it).
  auto lines = std::make_shared<Lines>();
  p = FakeProcess::spawn(options({"--grandchild", "--line", "GRPC_PORT:0"}, lines),
                         [](uint16_t) -> Result<FakeClient> {
                           return std::unexpected(std::string("Failed to connect to gRPC service: refused"));
                         });
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Failed to connect to gRPC service: refused");
  std::string g = lines->wait_for("GRANDCHILD:");
  ASSERT_FALSE(g.empty());
  const pid_t grandchild = pid_after(g, "GRANDCHILD:");
  (void)::zr::test::eventually([&] { return test::is_dead(grandchild); });
  // The grandchild is not this process's child, so finish() kills it with the group but cannot
  // wait for it. Its death is therefore polled for, and this line gives the verdict.
  EXPECT_TRUE(test::is_dead(grandchild));
}

TEST(GrpcProcessStart, SilentChildTimesOutOrIsCancelled) {
  SpawnOptions o = options({});
  // The error prints the limit as seconds in a double: 300 ms becomes 0.3, hence "0.3s" below.
  o.port_line_limit = 300ms;
  auto t0 = Clock::now();
  Result<FakeProcess> p = start(std::move(o));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Failed to read port from gRPC process: no start-up line within 0.3s");
  EXPECT_GE(Clock::now() - t0, 300ms);

  std::stop_source cancel;
  o = options({});
  o.stop = cancel.get_token();
  // Declared after `cancel`, so it is joined before the stop source it refers to is destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel.request_stop();
  });
  t0 = Clock::now();
  p = start(std::move(o));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "Failed to read port from gRPC process: the start was cancelled");
  // The start-up line limit is still the default 60 s here, so returning within 5 s means the stop
  // ended the wait.
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_TRUE(test::children_of(::getpid()).empty());
}

TEST(GrpcProcessStart, EnvironmentAndRunSecret) {
  // These values would be inherited by the child unless build_command() dealt with them: it
  // removes the first two and sets PYTHONUNBUFFERED to 1.
  ASSERT_EQ(::setenv("PYTHONPATH", "/somewhere", 1), 0);
  ASSERT_EQ(::setenv("PYTHONHOME", "/elsewhere", 1), 0);
  ASSERT_EQ(::setenv("PYTHONUNBUFFERED", "0", 1), 0);
  auto lines = std::make_shared<Lines>();
  const std::string secret = "0123456789abcdef-secret";
  SpawnOptions o = options({"--env", "PYTHONPATH", "--env", "PYTHONHOME", "--env", "PYTHONUNBUFFERED", "--env",
                            "PYTHONIOENCODING", "--env", "WORKER_ID", "--env", "ZR_RUN_SECRET_FD", "--read-fd",
                            "3", "--line", "GRPC_PORT:1", "--env", "PWD_CHECK"},
                           lines);
  // The caller's variables are applied after the fixed ones, so latin-1 replaces the utf-8 that
  // build_command() sets first.
  o.env = {{"WORKER_ID", "3"}, {"PYTHONIOENCODING", "latin-1"}, {"PWD_CHECK", "x"}};
  o.run_secret = secret;
  o.cwd = "/tmp";
  Result<FakeProcess> p = start(std::move(o));
  ::unsetenv("PYTHONPATH");
  ::unsetenv("PYTHONHOME");
  ::unsetenv("PYTHONUNBUFFERED");
  // Checked after the variables are unset: a failing ASSERT leaves the test at once and would let
  // them leak into later tests of this process.
  ASSERT_TRUE(p) << p.error();
  // PWD_CHECK is the last thing the child is asked to print, so the whole list can be compared
  // once its line is here.
  ASSERT_FALSE(lines->wait_for("ENV PWD_CHECK").empty());
  EXPECT_EQ(lines->snapshot(), (std::vector<std::string>{"ENV PYTHONPATH unset", "ENV PYTHONHOME unset",
                                                         "ENV PYTHONUNBUFFERED=1", "ENV PYTHONIOENCODING=latin-1",
                                                         "ENV WORKER_ID=3", "ENV ZR_RUN_SECRET_FD=3",
                                                         "FD 3=" + secret, "ENV PWD_CHECK=x"}));
  // The secret came on the pipe alone: not in the environment, not on the
  // command line.
  const std::string proc = "/proc/" + std::to_string(p->pid());
  EXPECT_EQ(test::read_proc_file(proc + "/cmdline").find(secret), std::string::npos);
  EXPECT_EQ(test::read_proc_file(proc + "/environ").find(secret), std::string::npos);
  // An empty read would contain no secret either; finding this variable shows that the environment
  // was really read.
  EXPECT_NE(test::read_proc_file(proc + "/environ").find("ZR_RUN_SECRET_FD=3"), std::string::npos);
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/cwd"), "/tmp");
  // Standard input is the null device.
  EXPECT_EQ(std::filesystem::read_symlink(proc + "/fd/0"), "/dev/null");
  // It leads its own group.
  EXPECT_EQ(::getpgid(p->pid()), p->pid());
}

// Both lines may arrive after the start has returned, and each stream has its own reader thread.
// The test waits for each one and assumes no order between them.
TEST(GrpcProcessStart, OutputAfterTheStartUpLineIsForwarded) {
  auto lines = std::make_shared<Lines>();
  Result<FakeProcess> p =
      start(options({"--line", "GRPC_PORT:7", "--line", "a stray print", "--err", "on stderr"}, lines));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(lines->wait_for("a stray"), "a stray print");
  EXPECT_EQ(lines->wait_for("on stderr"), "on stderr");
}

// Sends SIGTERM to the child: the stand-in's shutdown call.
auto sigterm_to(pid_t pid) {
  // Signals the child alone, not its group, so whatever else dies in a stop was killed by the stop
  // itself.
  return [pid](FakeClient) { ::kill(pid, SIGTERM); };
}

TEST(GrpcProcessStop, GracefulStops) {
  struct Case {
    std::vector<std::string> args;
    uint32_t grace;
    std::vector<std::string> warnings;
    std::chrono::milliseconds min, max;
  };
  // In the first case the exit is noticed at one of the 100 ms checks, long before the 5 s are
  // over. In the second, ten sleeps of 100 ms use up the 1 s and the group is killed. With a grace
  // of 0 the loop body never runs, so the kill comes at once, even for a child that would have
  // exited.
  const std::vector<Case> cases = {
      {{"--term", "exit", "--line", "GRPC_PORT:1"}, 5, {}, 0ms, 1500ms},
      {{"--term", "ignore", "--line", "GRPC_PORT:1"},
       1,
       {"gRPC process did not exit after 1.0s, killing process group"},
       1000ms,
       2500ms},
      {{"--term", "exit", "--line", "GRPC_PORT:1"},
       0,
       {"gRPC process did not exit after 0.0s, killing process group"},
       0ms,
       1000ms},
  };
  for (const Case& c : cases) {
    Result<FakeProcess> p = start(options(c.args));
    ASSERT_TRUE(p) << p.error();
    // Saved before the stop, because the handle reports -1 once the child is reaped.
    const pid_t pid = p->pid();
    // Created after the start, so the comparison below covers the messages of the stop alone.
    log::CaptureSink logs;
    auto t0 = Clock::now();
    p->graceful_shutdown(c.grace, sigterm_to(pid));
    auto took = Clock::now() - t0;
    EXPECT_EQ(p->pid(), -1) << c.grace;  // reaped
    EXPECT_GE(took, c.min) << c.grace;
    EXPECT_LE(took, c.max) << c.grace;
    EXPECT_EQ(logs.messages(log::Level::Warn), c.warnings);
    for (const auto& r : logs.records()) EXPECT_EQ(r.target, kLogTarget);
  }
}

TEST(GrpcProcessStop, NoGroupMemberOutlivesAStopOrADrop) {
  enum class How { Graceful, Force, Drop };
  for (How how : {How::Graceful, How::Force, How::Drop}) {
    auto lines = std::make_shared<Lines>();
    Result<FakeProcess> p = start(options({"--term", "exit", "--grandchild", "--line", "GRPC_PORT:1"}, lines));
    ASSERT_TRUE(p) << p.error();
    const pid_t grandchild = pid_after(lines->wait_for("GRANDCHILD:"), "GRANDCHILD:");
    const pid_t child = p->pid();
    // Without this check, a grandchild that had died on its own would make the final expectation
    // pass for the wrong reason.
    ASSERT_FALSE(test::is_dead(grandchild));
    switch (how) {
      // graceful_wait() sees the exit and calls reap_after_exit(), which sends SIGKILL to the
      // group before it reaps the leader.
      case How::Graceful:
        // The child exits at once; its grandchild would run on.
        p->graceful_shutdown(3, sigterm_to(child));
        break;
      case How::Force:
        EXPECT_TRUE(p->force_kill());
        // Once reaped, a second kill signals nothing and succeeds.
        EXPECT_EQ(p->pid(), -1);
        EXPECT_TRUE(p->force_kill());
        break;
      case How::Drop:
        // Assigning an error destroys the handle held in `p`, and GrpcChild's destructor kills the
        // group and reaps the child.
        p = std::unexpected(std::string("dropped"));
        break;
    }
    // Needs no polling: each of the three ways waits for the child itself, whereas the grandchild
    // is merely signalled.
    EXPECT_TRUE(test::is_dead(child));
    (void)::zr::test::eventually([&] { return test::is_dead(grandchild); });
    EXPECT_TRUE(test::is_dead(grandchild)) << static_cast<int>(how);
  }
}

TEST(GrpcProcessGroups, KillByIdAndTheExitSweep) {
  log::CaptureSink logs;
  // 2147483648 is one more than the largest 32-bit signed value, 2147483647, so it cannot be a
  // valid pid_t; the call has to log an error instead of signalling.
  kill_process_group(2147483648u);
  EXPECT_EQ(logs.messages(log::Level::Error),
            std::vector<std::string>{"PID 2147483648 exceeds i32::MAX, cannot kill process group"});

  // With no children the sweep kills nothing (and returns).
  ASSERT_TRUE(test::children_of(::getpid()).empty());
  kill_child_process_groups();

  // A child whose handle is still held dies with its group; the handle then
  // reaps it.
  auto lines = std::make_shared<Lines>();
  Result<FakeProcess> p = start(options({"--grandchild", "--line", "GRPC_PORT:1"}, lines));
  ASSERT_TRUE(p) << p.error();
  const pid_t grandchild = pid_after(lines->wait_for("GRANDCHILD:"), "GRANDCHILD:");
  kill_child_process_groups();
  (void)::zr::test::eventually([&] { return test::is_dead(grandchild) && test::is_dead(p->pid()); });
  // The sweep goes round the handle, which has not reaped anything, so pid() still returns the
  // real id. The child may be a zombie at this point, and is_dead() has to count that as dead.
  EXPECT_TRUE(test::is_dead(p->pid()));
  EXPECT_TRUE(test::is_dead(grandchild));

  Result<FakeProcess> q = start(options({"--line", "GRPC_PORT:1"}));
  ASSERT_TRUE(q) << q.error();
  // The handle is live and unreaped, so pid() is positive and the cast keeps its value; a reaped
  // handle's -1 would turn into 4294967295.
  kill_process_group(static_cast<uint32_t>(q->pid()));
  (void)::zr::test::eventually([&] { return test::is_dead(q->pid()); });
  EXPECT_TRUE(test::is_dead(q->pid()));
}

}  // namespace
}  // namespace zr::grpc_process
