// File: runtime/channel.h
//
// Channel<T> is an unbounded queue between threads: any number of senders,
// one or many receivers, each value delivered to exactly one receiver in the
// order it was sent. close() ends it for both ends: sends are refused from
// then on, and receivers drain what is queued and then see Closed.
//
// Ownership: the channel is one object, neither copied nor moved; the ends
// share it by reference or through a std::shared_ptr when lifetimes differ.
// Every member is thread-safe.
//
// Example:
//   auto ch = std::make_shared<Channel<std::string>>();
//   Thread producer("lines", [ch](std::stop_token) { ch->send("a"); ch->close(); });
//   while (std::optional<std::string> line = ch->recv()) use(*line);
//
// Traps: nothing closes a channel by itself. A producer that ends must call
// close() (or the receivers must stop by their own token), or a receiver
// blocked in recv() waits forever.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "runtime/deadline.h"
#include "runtime/received.h"

namespace zr::runtime {

template <class T>
class Channel {
 public:
  Channel() = default;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Channel::send()
  //
  // Queues `value` and wakes one receiver. Returns false (and drops the
  // value) when the channel is closed. Never blocks for long.
  bool send(T value) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    cv_.notify_one();
    return true;
  }

  // Channel::recv()
  //
  // Blocks until a value comes (returned), or the channel is closed and
  // drained, or `stop` fires (both nullopt; check the token to tell which).
  std::optional<T> recv(std::stop_token stop = {}) {
    return std::move(recv_until(Deadline::never(), std::move(stop)).value);
  }

  // Channel::recv_until()
  //
  // Like recv(), with a deadline: Value, Closed, Stopped, or Empty when the
  // deadline passed first.
  Received<T> recv_until(Deadline deadline, std::stop_token stop = {}) {
    std::unique_lock lock(mu_);
    auto ready = [this] { return !queue_.empty() || closed_; };
    if (deadline.is_never()) {
      cv_.wait(lock, stop, ready);
    } else {
      cv_.wait_until(lock, stop, deadline.when(), ready);
    }
    if (!queue_.empty()) return take_front();
    if (closed_) return Received<T>::none(RecvStatus::Closed);
    return Received<T>::none(stop.stop_requested() ? RecvStatus::Stopped : RecvStatus::Empty);
  }

  // Channel::try_recv()
  //
  // Never blocks: Value, Empty (open but nothing queued) or Closed.
  Received<T> try_recv() {
    std::lock_guard lock(mu_);
    if (!queue_.empty()) return take_front();
    return Received<T>::none(closed_ ? RecvStatus::Closed : RecvStatus::Empty);
  }

  // Channel::close()
  //
  // Refuses further sends and wakes every waiting receiver. Values already
  // queued stay receivable. Idempotent.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  // REQUIRES: mu_ held and queue_ not empty.
  Received<T> take_front() {
    Received<T> r = Received<T>::of(std::move(queue_.front()));
    queue_.pop_front();
    return r;
  }

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace zr::runtime
