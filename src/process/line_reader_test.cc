/*
 * Tests the splitter on fixed chunks, and the two descriptor readers on the output of real shell
 * children. Children that must not reach end of file turn into a long sleep that keeps the pipe
 * open, so only a stop or a deadline can end those reads in time.
 */
#include "process/line_reader.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process/spawn.h"

namespace zr::process {
namespace {

using namespace std::chrono_literals;
using runtime::Deadline;

// Feeds the chunks in order and then finishes, as a reader does at end of file; each line is
// copied because the view is valid only during the callback.
std::vector<std::string> split(const std::vector<std::string>& chunks, size_t max_line = kMaxLine) {
  LineSplitter s(max_line);
  std::vector<std::string> lines;
  auto add = [&](std::string_view l) { lines.emplace_back(l); };
  for (const std::string& c : chunks) s.feed(c, add);
  s.finish(add);
  return lines;
}

TEST(LineSplitter, CutsAtLineFeedsAcrossChunks) {
  using V = std::vector<std::string>;
  struct Case {
    V chunks;
    V lines;
  };
  const std::vector<Case> cases = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a\r\nb"}, {"a\r", "b"}},  // "\r" kept, unterminated rest is a line
      {{"\n\n"}, {"", ""}},
      {{"hel", "lo\nwor", "ld\n"}, {"hello", "world"}},
      {{"", "x", "", "\n"}, {"x"}},
      {{"\xFF\xFE\n"}, {"\xFF\xFE"}},  // bytes pass unchanged
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split(c.chunks), c.lines) << ::testing::PrintToString(c.chunks);
  // A line longer than the limit comes in pieces of the limit.
  EXPECT_EQ(split({"abcdefg\nhi"}, 3), (V{"abc", "def", "g", "hi"}));
  // "ab" leaves room for one byte, so "c" completes "abc"; "d" is kept and joined with "e" to give
  // "de".
  EXPECT_EQ(split({"ab", "cd", "e\n"}, 3), (V{"abc", "de"}));
  // A line of exactly the limit is one piece, with no empty line after it.
  EXPECT_EQ(split({"abc\n"}, 3), (V{"abc"}));
}

TEST(LineReader, DeliversEveryLineOfARealChildThenEnds) {
  Result<Child> child = spawn(Command("sh", {"-c", "i=0; while [ $i -lt 1000 ]; do echo line$i; i=$((i+1)); done; printf tail"}));
  ASSERT_TRUE(child) << child.error();
  std::vector<std::string> lines;
  std::optional<Result<DrainEnd>> end;
  LineReader r = LineReader::start("test-lines", child->take_stdout(),
                                   [&](std::string_view l) { lines.emplace_back(l); },
                                   [&](const Result<DrainEnd>& e) { end = e; });
  // The child's exit does not mean its output has been delivered; only the join below makes
  // `lines` and `end` complete and readable without a lock.
  EXPECT_EQ(child->wait(), ExitStatus::exited(0));
  r.join();
  // 1000 echoed lines plus "tail", which has no line feed and comes from finish().
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines[0], "line0");
  EXPECT_EQ(lines[999], "line999");
  EXPECT_EQ(lines[1000], "tail");
  ASSERT_TRUE(end && *end);
  EXPECT_EQ(**end, DrainEnd::Eof);
}

TEST(LineReader, DestructionStopsAReaderWhosePipeStaysOpen) {
  Result<Child> child = spawn(Command("sh", {"-c", "echo first; exec sleep 100"}));
  ASSERT_TRUE(child) << child.error();
  std::mutex mu;
  std::vector<std::string> lines;
  std::optional<Result<DrainEnd>> end;
  {
    LineReader r = LineReader::start("test-stop", child->take_stdout(),
                                     [&](std::string_view l) {
                                       std::lock_guard lock(mu);
                                       lines.emplace_back(l);
                                     },
                                     [&](const Result<DrainEnd>& e) { end = e; });
    Deadline d = Deadline::after(10s);
    // Waits for the first line before the reader is destroyed, since a stop could otherwise drop
    // it. The lock is released on each round so the callback can get in.
    while (!d.expired()) {
      std::lock_guard lock(mu);
      if (!lines.empty()) break;
    }
  }
  // The reader's destructor has joined its thread, so no lock is needed from here on.
  EXPECT_EQ(lines, std::vector<std::string>{"first"});
  ASSERT_TRUE(end && *end);
  EXPECT_EQ(**end, DrainEnd::Stopped);
}

TEST(ReadOneLine, TakesOneLineAndLeavesTheRest) {
  Result<Child> child = spawn(Command("sh", {"-c", "echo 'GRPC_PORT:50051'; echo rest; printf partial"}));
  ASSERT_TRUE(child) << child.error();
  Fd out = child->take_stdout();
  Result<OneLine> first = read_one_line(out, Deadline::after(10s));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->end, OneLine::End::Line);
  EXPECT_EQ(first->text, "GRPC_PORT:50051");
  // Gets "rest" only if the first call consumed nothing past its own line feed.
  Result<OneLine> second = read_one_line(out);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "rest");
  Result<OneLine> last = read_one_line(out);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->end, OneLine::End::Eof);
  EXPECT_EQ(last->text, "partial");
  EXPECT_EQ(child->wait(), ExitStatus::exited(0));
}

TEST(ReadOneLine, DeadlineAndStopEndTheWait) {
  Result<Child> child = spawn(Command("sh", {"-c", "printf 'no line end'; exec sleep 100"}));
  ASSERT_TRUE(child) << child.error();
  Fd out = child->take_stdout();
  // The child never ends its line, so the deadline returns the bytes read so far.
  Result<OneLine> r = read_one_line(out, Deadline::after(200ms));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->end, OneLine::End::TimedOut);
  EXPECT_EQ(r->text, "no line end");

  std::stop_source src;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    src.request_stop();
  });
  // With no deadline only the stop can end this call. The text is empty because the earlier call
  // already consumed the child's bytes.
  r = read_one_line(out, Deadline::never(), src.get_token());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->end, OneLine::End::Stopped);
  EXPECT_EQ(r->text, "");
}

}  // namespace
}  // namespace zr::process
