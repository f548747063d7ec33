/*
 * Checks the parser on literal pgrep output, then runs the real sweep on live children and reads
 * how they ended through their handles.
 */
#include "process/sweep.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <vector>

#include "process/spawn.h"

namespace zr::process {
namespace {

TEST(ParsePidLines, TheLinesPgrepPrints) {
  using V = std::vector<pid_t>;
  EXPECT_EQ(parse_pid_lines(""), V{});
  EXPECT_EQ(parse_pid_lines("12\n345\n"), (V{12, 345}));
  EXPECT_EQ(parse_pid_lines("  12 \r\n\n+7\n-3\n"), (V{12, 7, -3}));
  // Trailing text, a sign without digits, two signs and 2^31 are each skipped; 2^31 - 1 still
  // fits, and needs no final newline.
  EXPECT_EQ(parse_pid_lines("12x\n+\n+-4\n2147483648\n2147483647"), (V{2147483647}));
  EXPECT_EQ(parse_pid_lines("12\n\xFF\n13\n"), V{});  // not UTF-8: nothing
}

TEST(KillChildProcessGroups, KillsEveryChildGroup) {
  // With no child at all the sweep runs pgrep and kills nothing.
  kill_child_process_groups();

  Result<Child> a = spawn(Command("sleep", {"100"}));
  Result<Child> b = spawn(Command("sh", {"-c", "sleep 100 & wait"}));
  ASSERT_TRUE(a && b);
  kill_child_process_groups();
  EXPECT_EQ(a->wait(), ExitStatus::signalled(SIGKILL));
  EXPECT_EQ(b->wait(), ExitStatus::signalled(SIGKILL));
}

}  // namespace
}  // namespace zr::process
