#include "process/run.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "process/group_registry.h"
#include "proc_probe.h"

namespace zr::process {
namespace {

using namespace std::chrono_literals;

TEST(RunToEnd, CollectsBothStreamsAndTheStatus) {
  Result<Output> o = run_to_end(Command("sh", {"-c", "printf 'out\\n\\377'; printf 'err' >&2; exit 7"}));
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->stdout_bytes, "out\n\xFF");  // bytes, not decoded
  EXPECT_EQ(o->stderr_bytes, "err");
  EXPECT_EQ(o->status, ExitStatus::exited(7));

  // The stream modes of the command do not matter: both are collected.
  Command c("sh", {"-c", "echo x; echo y >&2"});
  c.stdout_mode = Stdio::Null;
  c.stderr_mode = Stdio::Inherit;
  o = run_to_end(c);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->stdout_bytes, "x\n");
  EXPECT_EQ(o->stderr_bytes, "y\n");
}

TEST(RunToEnd, LargeOutputOnBothPipesDoesNotDeadlock) {
  // 4 MiB on each stream, written alternately in 64 KiB blocks: a reader
  // that blocked on one pipe would leave the child stuck on the other.
  const std::string script =
      "i=0; while [ $i -lt 64 ]; do "
      "head -c 65536 /dev/zero | tr '\\0' o; head -c 65536 /dev/zero | tr '\\0' e >&2; i=$((i+1)); done";
  Result<Output> o = run_to_end(Command("sh", {"-c", script}), {}, runtime::Deadline::after(60s));
  ASSERT_TRUE(o) << o.error();
  EXPECT_TRUE(o->status.success());
  EXPECT_EQ(o->stdout_bytes, std::string(64 * 65536, 'o'));
  EXPECT_EQ(o->stderr_bytes, std::string(64 * 65536, 'e'));
}

TEST(RunToEnd, DeadlineAndStopKillTheGroup) {
  auto start = runtime::Clock::now();
  Result<Output> o = run_to_end(Command("sh", {"-c", "sleep 100 & sleep 100"}), {}, runtime::Deadline::after(100ms));
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "sh did not end in time");
  EXPECT_LT(runtime::Clock::now() - start, 5s);

  std::stop_source src;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(50ms);
    src.request_stop();
  });
  o = run_to_end(Command("sleep", {"100"}), src.get_token());
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "sleep was stopped before it ended");
  EXPECT_TRUE(registered_groups().empty());
  EXPECT_TRUE(test::children_of(::getpid()).empty());

  o = run_to_end(Command("zr-no-such-program-anywhere"));
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error(), "cannot run zr-no-such-program-anywhere: not found on the search path (PATH)");
}

TEST(RunToEnd, ReadsUntilEveryWriterHasClosed) {
  // The shell exits at once; its background child still holds the pipe and
  // writes later. The output is complete only at end of file.
  Result<Output> o = run_to_end(Command("sh", {"-c", "(sleep 0.2; echo late) & echo early"}));
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->stdout_bytes, "early\nlate\n");
  EXPECT_TRUE(o->status.success());
}

}  // namespace
}  // namespace zr::process
