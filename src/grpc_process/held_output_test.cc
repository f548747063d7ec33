/*
 * Feeds lines by hand into a HeldOutput whose two callbacks write into vectors, then checks what
 * came through, in what order, and how many lines were reported as not kept.
 */
#include "grpc_process/held_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr::grpc_process {
namespace {

struct Seen {
  std::vector<std::string> lines;
  std::vector<size_t> not_kept;
};

// Both callbacks hold a reference to `seen`, so it must outlive every use of the returned object.
std::shared_ptr<HeldOutput> held_into(Seen& seen) {
  return std::make_shared<HeldOutput>([&seen](std::string_view line, UtcTime) { seen.lines.emplace_back(line); },
                                      [&seen](size_t n) { seen.not_kept.push_back(n); });
}

TEST(HeldOutput, KeptUntilReleasedThenForwardedAsTheyCome) {
  Seen seen;
  auto held = held_into(seen);
  OutputHandler handler = HeldOutput::handler(held);
  handler("one");
  handler("two");
  EXPECT_TRUE(seen.lines.empty());
  held->release();
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"one", "two"}));
  handler("three");
  held->release();  // once only: nothing again
  EXPECT_EQ(seen.lines, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(seen.not_kept.empty());
  // drop() also works after a release, so the next line is not forwarded and the count stays at
  // three.
  held->drop();
  handler("four");
  EXPECT_EQ(seen.lines.size(), 3u);
}

TEST(HeldOutput, DroppedOrOverTheLimit) {
  {
    Seen seen;
    auto held = held_into(seen);
    held->line("kept");
    held->drop();
    held->line("later");
    // After drop() the mode is no longer Hold, so this returns without forwarding.
    held->release();
    EXPECT_TRUE(seen.lines.empty());
  }
  {
    // Lines of a quarter of the limit: the oldest go first, and the
    // release says how many before it forwards the rest.
    Seen seen;
    auto held = held_into(seen);
    const std::string quarter(kHeldOutputLimit / 4, 'x');
    // Each line is 262,144 + 1 bytes, so four make 1,048,580, just over the limit of 1,048,576:
    // only three fit, and a, b and c go.
    for (char c : std::string("abcdef")) held->line(std::string(1, c) + quarter);
    held->release();
    EXPECT_EQ(seen.not_kept, std::vector<size_t>{3});
    ASSERT_EQ(seen.lines.size(), 3u);
    EXPECT_EQ(seen.lines.front()[0], 'd');
    EXPECT_EQ(seen.lines.back()[0], 'f');
  }
}

}  // namespace
}  // namespace zr::grpc_process
