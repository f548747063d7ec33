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

// A caller's stop reaches a thread through a link while the link lives,
// and not after it is gone.
TEST(StopLink, ACallersStopStopsTheThreadWhileLinked) {
  for (bool linked : {true, false}) {
    std::stop_source caller;
    std::atomic<bool> stopped{false};
    Thread t("linked", [&](std::stop_token own) {
      if (sleep_for(std::chrono::seconds(5), own) == SleepResult::Stopped) stopped = true;
    });
    std::optional<StopLink> link;
    link.emplace(caller.get_token(), t.stop_source());
    if (!linked) link.reset();
    caller.request_stop();
    EXPECT_EQ(t.stop_source().stop_requested(), linked);
    t.request_stop();
    t.join();
    EXPECT_TRUE(stopped) << linked;
  }
  // A stop already requested when the link is made is passed on at once.
  std::stop_source fired;
  fired.request_stop();
  Thread t("late", [](std::stop_token own) { (void)sleep_for(std::chrono::seconds(5), own); });
  StopLink link(fired.get_token(), t.stop_source());
  EXPECT_TRUE(t.stop_source().stop_requested());
}

}  // namespace
}  // namespace zr::runtime
