/*
 * Checks the one-shot pair from both ends: a value sent, either end dropped, and waits that end
 * before a value comes. Ends are dropped by moving them into a local whose destructor runs at the
 * end of its scope.
 */
#include "runtime/oneshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace zr::runtime {
namespace {

using namespace std::chrono_literals;

TEST(OneShot, ValueThenClosed) {
  auto [tx, rx] = make_oneshot<std::string>();
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Empty);
  EXPECT_FALSE(tx.is_closed());
  EXPECT_TRUE(tx.send("answer"));
  // The first send let go of the shared state, so this one fails without touching the value
  // already waiting.
  EXPECT_FALSE(tx.send("again"));  // one value only
  Received<std::string> r = rx.try_recv();
  ASSERT_EQ(r.status, RecvStatus::Value);
  EXPECT_EQ(*r.value, "answer");
  EXPECT_EQ(rx.try_recv().status, RecvStatus::Closed);
}

TEST(OneShot, DroppedSenderClosesAndWakesTheReceiver) {
  auto [tx, rx] = make_oneshot<int>();
  std::jthread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    OneShotSender<int> gone = std::move(tx);
  });
  // Should the drop fail to wake the receiver, the wait would end as Empty after ten seconds, not
  // hang.
  Received<int> r = rx.recv_until(Deadline::after(10s));
  EXPECT_EQ(r.status, RecvStatus::Closed);
  EXPECT_FALSE(r.value);
}

TEST(OneShot, DroppedReceiverFailsTheSend) {
  auto [tx, rx] = make_oneshot<std::unique_ptr<int>>();
  { OneShotReceiver<std::unique_ptr<int>> gone = std::move(rx); }
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(std::make_unique<int>(1)));
}

TEST(OneShot, ValueAcrossThreadsAndWaitsThatEndEarly) {
  auto [tx, rx] = make_oneshot<int>();
  EXPECT_EQ(rx.recv_until(Deadline::after(10ms)).status, RecvStatus::Empty);
  std::stop_source src;
  src.request_stop();
  // Neither the time-out nor the stop uses up the receiver: the same rx takes 42 below.
  EXPECT_EQ(rx.recv(src.get_token()).status, RecvStatus::Stopped);

  std::jthread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(tx.send(42));
  });
  Received<int> r = rx.recv();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r.value, 42);
}

}  // namespace
}  // namespace zr::runtime
