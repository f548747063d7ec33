/*
 * Starts real processes and checks how a Child waits for, signals and reaps them, also with a
 * second thread involved. start_tree() gives the group tests a shell with two sleeps under it;
 * those sleeps are not children of the test process, so all_dead_soon() polls for their death,
 * while the leader is simply waited for. Several tests expect the group registry to be empty or to
 * hold just their own groups, so a live Child left over from elsewhere would fail them.
 */
#include "process/child.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "process/group_registry.h"
#include "process/line_reader.h"
#include "process/spawn.h"
#include "proc_probe.h"

namespace zr::process {
namespace {

using namespace std::chrono_literals;
using runtime::Deadline;

// A shell that starts two background sleeps in its group, prints their
// pids, then waits. Returns the child and the two grandchildren.
struct Tree {
  Child child;
  std::vector<pid_t> grandchildren;
};

Tree start_tree() {
  Result<Child> c = spawn(Command("sh", {"-c", "sleep 100 & echo $!; sleep 100 & echo $!; wait"}));
  EXPECT_TRUE(c) << c.error();
  Tree t{std::move(*c), {}};
  Fd out = t.child.take_stdout();
  for (int i = 0; i < 2; ++i) {
    // Reading both pids first guarantees that the two sleeps exist before a test signals the
    // group.
    Result<OneLine> line = read_one_line(out, Deadline::after(10s));
    EXPECT_TRUE(line && line->end == OneLine::End::Line);
    if (line) t.grandchildren.push_back(std::stoi(line->text));
  }
  return t;
}

// The value of a wait that must not fail.
std::optional<ExitStatus> waited(const Result<std::optional<ExitStatus>>& r) {
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::nullopt;
}

bool all_dead_soon(const std::vector<pid_t>& pids) {
  Deadline d = Deadline::after(5s);
  // These processes cannot be waited for and may take a moment to die after the signal, so look
  // every 5 ms for up to 5 s.
  while (!d.expired()) {
    bool dead = true;
    for (pid_t p : pids) dead = dead && test::is_dead(p);
    if (dead) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(Child, GroupKillReachesGrandchildren) {
  Tree t = start_tree();
  ASSERT_EQ(t.grandchildren.size(), 2u);
  const pid_t pid = t.child.pid();
  EXPECT_EQ(t.child.pgid(), pid);
  // The sleeps inherited the shell's group, which is what lets one kill_group() reach them.
  EXPECT_EQ(::getpgid(t.grandchildren[0]), pid);
  EXPECT_EQ(registered_groups(), std::vector<pid_t>{pid});

  ASSERT_TRUE(t.child.kill_group(SIGKILL));
  Result<ExitStatus> s = t.child.wait();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(*s, ExitStatus::signalled(SIGKILL));
  EXPECT_TRUE(all_dead_soon(t.grandchildren));

  // Reaped: no pid, no more signals, the same status again, unregistered.
  EXPECT_EQ(t.child.pid(), -1);
  EXPECT_EQ(t.child.pgid(), pid);
  EXPECT_TRUE(t.child.kill_group(SIGKILL));
  EXPECT_EQ(t.child.wait(), ExitStatus::signalled(SIGKILL));
  EXPECT_EQ(waited(t.child.try_wait()), std::optional<ExitStatus>(ExitStatus::signalled(SIGKILL)));
  EXPECT_TRUE(registered_groups().empty());
}

TEST(Child, DestructorKillsTheGroupAndReaps) {
  std::vector<pid_t> tree;
  pid_t pid;
  {
    Tree t = start_tree();
    pid = t.child.pid();
    tree = t.grandchildren;
    tree.push_back(pid);
  }
  EXPECT_TRUE(all_dead_soon(tree));
  // Reaped by the destructor: not even a zombie of ours remains.
  EXPECT_TRUE(test::children_of(::getpid()).empty());
  EXPECT_TRUE(registered_groups().empty());

  // Moving onto a handle finishes the one it held.
  Result<Child> a = spawn(Command("sleep", {"100"}));
  Result<Child> b = spawn(Command("true"));
  ASSERT_TRUE(a && b);
  const pid_t first = a->pid();
  *a = std::move(*b);
  // No polling here: the assignment has reaped the old child by the time it returns.
  EXPECT_TRUE(test::is_dead(first));
  EXPECT_EQ(a->wait(), ExitStatus::exited(0));
}

TEST(Child, TimedWaitsAndTryWait) {
  Result<Child> c = spawn(Command("sleep", {"0.3"}));
  ASSERT_TRUE(c) << c.error();
  // The child lives 300 ms. The 50 ms wait and the stop some 20 ms later both fall well short of
  // that, so each gives no status and leaves the child unreaped.
  EXPECT_EQ(waited(c->try_wait()), std::optional<ExitStatus>());
  auto start = runtime::Clock::now();
  EXPECT_EQ(waited(c->wait_for(50ms)), std::optional<ExitStatus>());
  EXPECT_GE(runtime::Clock::now() - start, 50ms);

  std::stop_source src;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    src.request_stop();
  });
  EXPECT_EQ(waited(c->wait_until(Deadline::never(), src.get_token())), std::optional<ExitStatus>());
  EXPECT_GT(c->pid(), 0);

  EXPECT_EQ(waited(c->wait_for(10s)), std::optional<ExitStatus>(ExitStatus::exited(0)));
  EXPECT_LT(runtime::Clock::now() - start, 5s);
}

TEST(Child, KillFromAnotherThreadEndsABlockedWait) {
  Result<Child> c = spawn(Command("sleep", {"100"}));
  ASSERT_TRUE(c) << c.error();
  Child& child = *c;
  // Declared after the child, so this thread is joined before the child is destroyed; the 30 ms
  // give wait() time to block first.
  std::jthread killer([&] {
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(child.kill_group(SIGTERM));
  });
  EXPECT_EQ(child.wait(), ExitStatus::signalled(SIGTERM));
}

TEST(Child, KillAllRegisteredGroups) {
  Result<Child> a = spawn(Command("sleep", {"100"}));
  Tree t = start_tree();
  ASSERT_TRUE(a) << a.error();
  // One group for the lone sleep and one for the tree, whose three processes share theirs.
  EXPECT_EQ(registered_groups().size(), 2u);
  kill_all_registered_groups();
  EXPECT_EQ(a->wait(), ExitStatus::signalled(SIGKILL));
  EXPECT_EQ(t.child.wait(), ExitStatus::signalled(SIGKILL));
  EXPECT_TRUE(all_dead_soon(t.grandchildren));
  EXPECT_TRUE(registered_groups().empty());
}

}  // namespace
}  // namespace zr::process
