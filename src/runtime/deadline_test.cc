#include "runtime/deadline.h"

#include <gtest/gtest.h>

#include <thread>

#include "stop_after.h"

namespace zr::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Deadline, NeverAfterAndEarliest) {
  Deadline never = Deadline::never();
  EXPECT_TRUE(never.is_never());
  EXPECT_FALSE(never.expired());
  EXPECT_EQ(never.remaining(), Clock::duration::max());
  EXPECT_EQ(never.poll_timeout_ms(), -1);
  EXPECT_TRUE(Deadline().is_never());

  Deadline past = Deadline::after(-1s);
  EXPECT_TRUE(past.expired());
  EXPECT_EQ(past.remaining(), Clock::duration::zero());
  EXPECT_EQ(past.poll_timeout_ms(), 0);

  // Rounded up: a wait on the poll time-out never ends before the deadline.
  Deadline soon = Deadline::after(1500us);
  EXPECT_GE(soon.poll_timeout_ms(), 1);
  EXPECT_LE(soon.poll_timeout_ms(), 2);

  Deadline later = Deadline::after(1h);
  EXPECT_EQ(Deadline::earliest(later, soon).when(), soon.when());
  EXPECT_EQ(Deadline::earliest(never, soon).when(), soon.when());
  EXPECT_EQ(Deadline::earliest(later, never).when(), later.when());
  EXPECT_TRUE(Deadline::earliest(never, never).is_never());
}

TEST(Sleep, ElapsesOrWakesOnStop) {
  auto start = Clock::now();
  EXPECT_EQ(sleep_for(30ms, std::stop_source().get_token()), SleepResult::Elapsed);
  EXPECT_GE(Clock::now() - start, 30ms);

  // A stop from another thread ends even a sleep that would never end.
  ::zr::test::StopAfter stop(20ms);
  start = Clock::now();
  EXPECT_EQ(sleep_until(Deadline::never(), stop.token()), SleepResult::Stopped);
  EXPECT_LT(Clock::now() - start, 5s);

  // Already stopped: no sleep at all.
  start = Clock::now();
  EXPECT_EQ(sleep_for(10s, stop.token()), SleepResult::Stopped);
  EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
}  // namespace zr::runtime
