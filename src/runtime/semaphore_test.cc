/*
 * Checks a semaphore whose permits are owned values: a permit gives its place back once, on
 * release or destruction, and a blocked acquire ends with a permit, a timeout or a stop request.
 */
#include "runtime/semaphore.h"

#include <gtest/gtest.h>

#include <thread>

namespace zr::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Semaphore, PermitsComeBackWhenDropped) {
  Semaphore sem(2);
  std::optional<Semaphore::Permit> a = sem.try_acquire();
  std::optional<Semaphore::Permit> b = sem.acquire();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(sem.available(), 0u);
  EXPECT_FALSE(sem.try_acquire());
  // Both permits are still held, so this wait can only run out its 10 ms.
  EXPECT_FALSE(sem.acquire({}, Deadline::after(10ms)));

  Semaphore::Permit moved = std::move(*a);
  a.reset();  // a moved-from permit gives nothing back
  EXPECT_EQ(sem.available(), 0u);
  moved.release();
  EXPECT_EQ(sem.available(), 1u);
  moved.release();  // once only
  EXPECT_EQ(sem.available(), 1u);
  b.reset();
  EXPECT_EQ(sem.available(), 2u);
}

TEST(Semaphore, WaitEndsOnReleaseOrStop) {
  Semaphore sem(1);
  std::optional<Semaphore::Permit> held = sem.acquire();
  std::jthread releaser([&] {
    std::this_thread::sleep_for(20ms);
    held.reset();
  });
  EXPECT_TRUE(sem.acquire({}, Deadline::after(10s)));
  releaser.join();

  // The permit won above was a temporary and is already back, so this succeeds and the next
  // acquire must wait for the stop.
  std::optional<Semaphore::Permit> again = sem.acquire();
  std::stop_source src;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    src.request_stop();
  });
  EXPECT_FALSE(sem.acquire(src.get_token()));
}

}  // namespace
}  // namespace zr::runtime
