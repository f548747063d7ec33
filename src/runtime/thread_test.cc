#include "runtime/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>

#include "runtime/deadline.h"

namespace zr::runtime {
namespace {

TEST(Thread, DestructionStopsAndJoins) {
  std::atomic<bool> ended = false;
  {
    Thread t("sleeper", [&](std::stop_token stop) {
      (void)sleep_until(Deadline::never(), stop);
      ended = true;
    });
    EXPECT_TRUE(t.joinable());
  }
  EXPECT_TRUE(ended);
}

TEST(Thread, NameJoinAndStopSource) {
  std::string name;
  Thread t("a-rather-long-thread-name", [&](std::stop_token stop) {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
    (void)sleep_until(Deadline::never(), stop);
  });
  std::stop_source src = t.stop_source();
  src.request_stop();
  t.join();
  EXPECT_FALSE(t.joinable());
  EXPECT_EQ(name, "a-rather-long-t");  // the first 15 bytes
  EXPECT_FALSE(Thread().joinable());
}

}  // namespace
}  // namespace zr::runtime
