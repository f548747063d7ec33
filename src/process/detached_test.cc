/*
 * Checks start_detached() from outside: a script writes its arguments and session id to a file,
 * which the test compares with what it passed and with its own session. The program cannot be
 * waited for, so wait_for_file() polls for that file. The failure test covers a name rejected
 * before any fork and a file that execve() refuses.
 */
#include "process/detached.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "eventually.h"
#include "proc_probe.h"
#include "test_dir.h"

namespace zr::process {
namespace {

namespace fs = std::filesystem;

std::string wait_for_file(const fs::path& p) {
  (void)::zr::test::eventually([&] { return fs::exists(p); });
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string own_session() {
  std::ifstream in("/proc/self/stat");
  std::string field;
  // Field 6 is the session id; splitting on blanks finds it as long as the process name in field 2
  // has none.
  for (int i = 0; i < 6; ++i) in >> field;
  return field;
}

// The program runs on after the call returned, is not our child, and has a
// session of its own; it got exactly the arguments given.
TEST(StartDetached, RunsOutsideOurChildrenAndSession) {
  test::TempDir dir;
  // The sleep keeps the script running past the call, and the final mv makes the file appear only
  // when complete. "%s|" ends each argument with a bar, so an argument split at its space would
  // show.
  const fs::path tool = dir.write("tool",
                                  "#!/bin/sh\n"
                                  "sleep 0.3\n"
                                  "printf '%s|' \"$@\" > \"$ZR_OUT.tmp\"\n"
                                  "cut -d' ' -f6 /proc/$$/stat >> \"$ZR_OUT.tmp\"\n"
                                  "mv \"$ZR_OUT.tmp\" \"$ZR_OUT\"\n");
  fs::permissions(tool, fs::perms::owner_all);
  ::setenv("ZR_OUT", (dir.path() / "out").c_str(), 1);

  ASSERT_TRUE(start_detached(tool.string(), {"/a dir/with space"}));
  EXPECT_TRUE(test::children_of(::getpid()).empty());
  const std::string out = wait_for_file(dir.path() / "out");
  ASSERT_TRUE(out.starts_with("/a dir/with space|")) << out;
  EXPECT_NE(out.substr(out.find('|') + 1), own_session() + "\n");
  ::unsetenv("ZR_OUT");
}

TEST(StartDetached, ProgramsThatCannotRun) {
  test::TempDir dir;
  const fs::path plain = dir.write("plain", "#!/bin/sh\n");
  EXPECT_EQ(start_detached("zr-no-such-program-here", {}).error(),
            "cannot run zr-no-such-program-here: not found on the search path (PATH)");
  auto not_exec = start_detached(plain.string(), {});
  ASSERT_FALSE(not_exec);
  EXPECT_TRUE(not_exec.error().starts_with("cannot run " + plain.string() + ": permission denied")) << not_exec.error();
  // The second failure comes after the forks, so this shows that the intermediate is reaped on the
  // error path too.
  EXPECT_TRUE(test::children_of(::getpid()).empty());
}

}  // namespace
}  // namespace zr::process
