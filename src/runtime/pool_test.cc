#include "runtime/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>

#include "eventually.h"

namespace zr::runtime {
namespace {

TEST(Pool, RunsJobsInParallelOnEveryThread) {
  Pool pool(4);
  EXPECT_EQ(pool.size(), 4u);
  // Each job waits for all four: only four threads running at once pass.
  std::barrier meet(4);
  std::vector<OneShotReceiver<int>> results;
  for (int i = 0; i < 4; ++i) {
    results.push_back(pool.submit([&meet, i] {
      meet.arrive_and_wait();
      return i * 10;
    }));
  }
  for (int i = 0; i < 4; ++i) {
    Received<int> r = results[i].recv_until(Deadline::after(::zr::test::wait_limit()));
    ASSERT_TRUE(r.has_value()) << i;
    EXPECT_EQ(*r.value, i * 10);
  }
  EXPECT_GE(Pool::default_size(), 1u);
}

TEST(Pool, DestructionRunsQueuedJobsThenRefusesNewOnes) {
  std::atomic<int> ran = 0;
  std::atomic<bool> refused = false;
  {
    Pool pool(1);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(pool.post([&] { ++ran; }));
    // A job that posts while the pool shuts down is refused, not lost silently.
    ASSERT_TRUE(pool.post([&] {
      while (!refused) {
        if (!pool.post([] {})) refused = true;
        std::this_thread::yield();
      }
    }));
  }
  EXPECT_EQ(ran, 100);
  EXPECT_TRUE(refused);
}

TEST(Pool, RefusedSubmitGivesAClosedReceiver) {
  std::optional<OneShotReceiver<std::string>> late;
  {
    Pool pool(1);
    ASSERT_TRUE(pool.post([&] {
      // Wait until destruction has begun and the channel is closed.
      while (pool.post([] {})) std::this_thread::yield();
      late = pool.submit([] { return std::string("never"); });
    }));
  }
  ASSERT_TRUE(late);
  EXPECT_EQ(late->try_recv().status, RecvStatus::Closed);
}

}  // namespace
}  // namespace zr::runtime
