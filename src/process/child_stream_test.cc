/*
 * Runs small shell commands through ChildStream and checks the events they yield and what is left
 * of the processes. all_events() drains a stream to its close, and lines_of() then picks out the
 * lines of one pipe, because two pipes have no fixed order between them. The destruction test also
 * needs a test process with no other children or registered groups.
 */
#include "process/child_stream.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/group_registry.h"
#include "proc_probe.h"

namespace zr::process {
namespace {

using namespace std::chrono_literals;
using Kind = ChildEvent::Kind;

std::vector<ChildEvent> all_events(ChildStream& s) {
  std::vector<ChildEvent> events;
  for (;;) {
    // The 20 s limit is for each event, not the whole stream; a timeout comes back without a value
    // and fails the check for Closed instead of hanging.
    runtime::Received<ChildEvent> r = s.next_until(runtime::Deadline::after(20s));
    if (!r.has_value()) {
      EXPECT_EQ(r.status, runtime::RecvStatus::Closed);
      return events;
    }
    events.push_back(std::move(*r.value));
  }
}

std::vector<std::string> lines_of(const std::vector<ChildEvent>& events, Kind kind) {
  std::vector<std::string> lines;
  for (const ChildEvent& e : events) {
    if (e.kind == kind) lines.push_back(e.data);
  }
  return lines;
}

TEST(ChildStream, LinesOfBothStreamsThenTheTermination) {
  Result<ChildStream> s = ChildStream::start(Command("sh", {"-c", "echo o1; echo e1 >&2; echo o2; printf e2 >&2; exit 4"}));
  ASSERT_TRUE(s) << s.error();
  std::vector<ChildEvent> events = all_events(*s);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), ChildEvent::terminated(4, std::nullopt));
  EXPECT_EQ(lines_of(events, Kind::Stdout), (std::vector<std::string>{"o1", "o2"}));
  EXPECT_EQ(lines_of(events, Kind::Stderr), (std::vector<std::string>{"e1", "e2"}));
  // Two lines from each pipe plus the termination; "e2" counts though it has no newline.
  EXPECT_EQ(events.size(), 5u);
  EXPECT_EQ(s->pid(), -1);
  EXPECT_EQ(s->next(), std::nullopt);  // ended
}

TEST(ChildStream, LinesArriveWhileTheChildRuns) {
  Result<ChildStream> s = ChildStream::start(Command("sh", {"-c", "echo ready; exec sleep 100"}));
  ASSERT_TRUE(s) << s.error();
  runtime::Received<ChildEvent> first = s->next_until(runtime::Deadline::after(10s));
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first.value, ChildEvent::line(Kind::Stdout, "ready"));
  // Empty rather than Closed: sleep still runs and holds the pipes.
  EXPECT_EQ(s->next_until(runtime::Deadline::after(50ms)).status, runtime::RecvStatus::Empty);
  ASSERT_TRUE(s->kill());
  std::vector<ChildEvent> rest = all_events(*s);
  EXPECT_EQ(rest, std::vector<ChildEvent>{ChildEvent::terminated(std::nullopt, SIGKILL)});
}

TEST(ChildStream, DestructionKillsTheGroup) {
  pid_t pid;
  {
    Result<ChildStream> s = ChildStream::start(Command("sh", {"-c", "sleep 100 & echo started; wait"}));
    ASSERT_TRUE(s) << s.error();
    pid = s->pid();
    ASSERT_GT(pid, 0);
    // The line proves that the shell had launched its background sleep before the scope ends and
    // the destructor runs.
    ASSERT_TRUE(s->next_until(runtime::Deadline::after(10s)).has_value());
  }
  EXPECT_TRUE(test::is_dead(pid));
  EXPECT_TRUE(registered_groups().empty());
  EXPECT_TRUE(test::children_of(::getpid()).empty());
}

TEST(ChildStream, SpawnFailureIsAnError) {
  Result<ChildStream> s = ChildStream::start(Command("zr-no-such-program-anywhere"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "cannot run zr-no-such-program-anywhere: not found on the search path (PATH)");
}

}  // namespace
}  // namespace zr::process
