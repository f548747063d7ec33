#include "process/run_limited.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "proc_probe.h"
#include "stop_after.h"

namespace zr::process {
namespace {

using namespace std::chrono_literals;
using Kind = LimitedRunError::Kind;

TEST(RunLimited, LimitTexts) {
  EXPECT_EQ(limit_text(30s), "30 s");
  EXPECT_EQ(limit_text(1500ms), "1.5 s");
  EXPECT_EQ(limit_text(250ms), "250 ms");
}

// A child that floods standard error while writing to standard output ends
// normally with everything collected.
TEST(RunLimited, BothPipesAreReadWhole) {
  auto o = run_limited(Command("sh", {"-c", "head -c 3000000 /dev/zero >&2; echo out; exit 4"}), 60s);
  ASSERT_TRUE(o) << o.error().text;
  EXPECT_EQ(o->stdout_bytes, "out\n");
  EXPECT_EQ(o->stderr_bytes.size(), 3000000u);
  EXPECT_EQ(o->status.code(), 4);
}

// A child that never ends, and one whose background grandchild keeps the
// pipes open: cut off at the limit, the whole group killed and reaped.
TEST(RunLimited, TheLimitKillsTheGroup) {
  for (const char* script : {"sleep 30", "sleep 30 & echo started"}) {
    auto o = run_limited(Command("sh", {"-c", script}), 200ms);
    ASSERT_FALSE(o) << script;
    EXPECT_EQ(o.error().kind, Kind::TimedOut);
    EXPECT_EQ(o.error().text, "sh did not end within 200 ms");
    EXPECT_TRUE(test::children_of(::getpid()).empty()) << script;
  }
}

TEST(RunLimited, StopAndNotStarted) {
  ::zr::test::StopAfter stop(100ms);
  auto stopped = run_limited(Command("sleep", {"30"}), 60s, stop.token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, Kind::Stopped);
  EXPECT_EQ(stopped.error().text, "sleep was stopped before it ended");

  auto missing = run_limited(Command("zr-no-such-program-here"), 60s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, Kind::NotStarted);
  EXPECT_EQ(missing.error().text, "cannot run zr-no-such-program-here: not found on the search path (PATH)");
}

}  // namespace
}  // namespace zr::process
