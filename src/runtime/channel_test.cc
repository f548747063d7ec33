/*
 * Drives a channel first from one thread, where order, closing and the outcome of each wait can be
 * checked step by step. Later tests add real threads that block, get woken and compete for values.
 * Results gathered by several receivers are read only after those threads are joined, so the final
 * checks need no lock.
 */
#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zr::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Channel, FifoTryRecvAndClose) {
  Channel<std::string> ch;
  EXPECT_EQ(ch.try_recv().status, RecvStatus::Empty);
  EXPECT_TRUE(ch.send("a"));
  EXPECT_TRUE(ch.send("b"));
  ch.close();
  // Closed is visible to senders at once and to receivers after the drain.
  EXPECT_TRUE(ch.is_closed());
  EXPECT_FALSE(ch.send("c"));
  Received<std::string> r = ch.try_recv();
  ASSERT_EQ(r.status, RecvStatus::Value);
  EXPECT_EQ(*r.value, "a");
  EXPECT_EQ(ch.recv(), "b");
  EXPECT_EQ(ch.recv(), std::nullopt);
  EXPECT_EQ(ch.try_recv().status, RecvStatus::Closed);
  // Returns at once despite the hour: closed_ already satisfies the wait's predicate.
  EXPECT_EQ(ch.recv_until(Deadline::after(1h)).status, RecvStatus::Closed);
  ch.close();  // idempotent
}

TEST(Channel, TimedAndStoppedWaits) {
  Channel<int> ch;
  auto start = Clock::now();
  EXPECT_EQ(ch.recv_until(Deadline::after(20ms)).status, RecvStatus::Empty);
  EXPECT_GE(Clock::now() - start, 20ms);

  std::stop_source src;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    src.request_stop();
  });
  Received<int> r = ch.recv_until(Deadline::never(), src.get_token());
  EXPECT_EQ(r.status, RecvStatus::Stopped);
  EXPECT_FALSE(r.value);
  // A queued value wins over a stop that has already fired.
  ASSERT_TRUE(ch.send(7));
  // recv_until() looks at the queue before the token, so 7 still comes out; the next call finds
  // nothing queued and gives nullopt without blocking.
  EXPECT_EQ(ch.recv(src.get_token()), 7);
  EXPECT_EQ(ch.recv(src.get_token()), std::nullopt);
}

TEST(Channel, CloseWakesBlockedReceivers) {
  Channel<int> ch;
  std::vector<std::jthread> receivers;
  std::atomic<int> closed_seen = 0;
  for (int i = 0; i < 3; ++i) {
    receivers.emplace_back([&] {
      // The deadline turns a missed wake-up into Empty and a wrong count instead of a hang.
      if (ch.recv_until(Deadline::after(10s)).status == RecvStatus::Closed) ++closed_seen;
    });
  }
  std::this_thread::sleep_for(20ms);
  ch.close();
  receivers.clear();  // joins
  EXPECT_EQ(closed_seen, 3);
}

TEST(Channel, ManyProducersManyConsumersDeliverEachValueOnce) {
  auto ch = std::make_shared<Channel<int>>();
  constexpr int kProducers = 4, kPerProducer = 5000, kConsumers = 3;
  // Sized before any thread starts and not resized later, so each consumer's reference stays
  // valid.
  std::vector<std::vector<int>> got(kConsumers);
  {
    std::vector<std::jthread> consumers;
    for (int c = 0; c < kConsumers; ++c) {
      consumers.emplace_back([ch, &mine = got[c]] {
        while (std::optional<int> v = ch->recv()) mine.push_back(*v);
      });
    }
    {
      // This scope joins the producers before close(); closing earlier would make their sends
      // return false.
      std::vector<std::jthread> producers;
      for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([ch, p] {
          // The value encodes its producer: item 7 of producer 2 is 10007, and 10007 / 5000 gives
          // 2 back.
          for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(ch->send(p * kPerProducer + i));
        });
      }
    }
    ch->close();
  }
  std::vector<int> all;
  for (auto& mine : got) {
    // Each consumer sees one producer's values in the order they were sent.
    for (int p = 0; p < kProducers; ++p) {
      int last = -1;
      for (int v : mine) {
        if (v / kPerProducer != p) continue;
        EXPECT_GT(v, last);
        last = v;
      }
    }
    all.insert(all.end(), mine.begin(), mine.end());
  }
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), size_t{kProducers * kPerProducer});
  // Sorted, the values must be exactly 0 to 19999, which rules out both losses and duplicates.
  for (int i = 0; i < kProducers * kPerProducer; ++i) ASSERT_EQ(all[i], i);
}

}  // namespace
}  // namespace zr::runtime
