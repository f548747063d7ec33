// The subreaper with real orphans: shells that start a process in a session
// of its own and exit at once. Turning it on makes this whole test binary a
// subreaper, so any test of it that left a process behind would show it to
// the leftover check at the end.
#include "process/subreaper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "eventually.h"
#include "proc_probe.h"
#include "process/detached.h"
#include "process/group_registry.h"
#include "process/run.h"
#include "process/spawn.h"
#include "process/sweep.h"
#include "test_dir.h"

namespace zr::process {
namespace {

using namespace std::chrono_literals;

// Starts `sleep seconds` in a new session through a shell that exits at
// once, leaving it an orphan; its pid.
pid_t orphan(const std::string& seconds) {
  Result<Output> o = run_to_end(
      Command("sh", {"-c", "setsid sleep " + seconds + " </dev/null >/dev/null 2>&1 & echo $!"}));
  EXPECT_TRUE(o && o->status.success()) << (o ? o->stderr_bytes : o.error());
  return o ? std::stoi(o->stdout_bytes) : -1;
}

bool adopted(pid_t pid) {
  std::vector<pid_t> now = adopted_children();
  return std::find(now.begin(), now.end(), pid) != now.end();
}

// Gone from /proc altogether: ended and reaped (a zombie is still there).
bool gone(pid_t pid) { return test::read_proc_file("/proc/" + std::to_string(pid) + "/stat").empty(); }

using ::zr::test::eventually;

TEST(Subreaper, AdoptsOrphansReapsThoseThatEndAndKillsTheRest) {
  ASSERT_TRUE(become_subreaper());
  ASSERT_TRUE(become_subreaper());  // once is enough; again does nothing

  // One that ends by itself is reaped: no zombie stays.
  const pid_t short_lived = orphan("0.2");
  ASSERT_GT(short_lived, 0);
  EXPECT_TRUE(eventually([&] { return gone(short_lived); })) << "pid " << short_lived;

  // One that would run on is ours, and is killed and reaped on request.
  const pid_t long_lived = orphan("300");
  ASSERT_GT(long_lived, 0);
  EXPECT_TRUE(eventually([&] { return adopted(long_lived); })) << "pid " << long_lived;
  kill_adopted();
  EXPECT_TRUE(gone(long_lived)) << "pid " << long_lived;
  EXPECT_TRUE(adopted_children().empty());

  // A child that a handle owns is never taken for an adopted one.
  Result<Child> owned = spawn(Command("sleep", {"300"}));
  ASSERT_TRUE(owned) << owned.error();
  EXPECT_FALSE(adopted(owned->pid()));
  kill_adopted();
  EXPECT_FALSE(test::is_dead(owned->pid()));
}

// What is not ours to take: a child forked outside spawn() stays in our
// process group (as the web engine's helpers do) and is reaped by whoever
// forked it; a program released to the user (one the desktop opens, also
// through start_detached()) survives kill_adopted() and the exit sweep, and
// is reaped once it ends.
TEST(Subreaper, LeavesOwnGroupChildrenToTheirForkerAndSparesReleasedGroups) {
  ASSERT_TRUE(become_subreaper());

  const pid_t forked = ::fork();
  if (forked == 0) {
    ::usleep(600'000);
    ::_exit(7);
  }
  ASSERT_GT(forked, 0);
  EXPECT_FALSE(adopted(forked));
  kill_adopted();
  int status = 0;
  ASSERT_EQ(::waitpid(forked, &status, 0), forked) << "the reaper took it";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);

  const pid_t released = orphan("300");
  ASSERT_GT(released, 0);
  release_group(released);
  test::TempDir dir;
  const std::filesystem::path tool = dir.write("tool", "#!/bin/sh\necho $$ > \"$1.tmp\"\nmv \"$1.tmp\" \"$1\"\nexec sleep 300\n");
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  ASSERT_TRUE(start_detached(tool.string(), {(dir.path() / "pid").string()}));
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "pid"); }));
  pid_t opened = 0;
  std::ifstream(dir.path() / "pid") >> opened;
  ASSERT_GT(opened, 0);
  EXPECT_TRUE(eventually([&] { return adopted(released) && adopted(opened); }));

  kill_adopted();
  kill_child_process_groups();
  for (const pid_t pid : {released, opened}) {
    EXPECT_FALSE(test::is_dead(pid)) << "pid " << pid;
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return gone(pid); })) << "pid " << pid;
  }
}

}  // namespace
}  // namespace zr::process
