// File: runtime/oneshot.h
//
// A one-shot channel carries at most one value from one sender to one
// receiver. make_oneshot<T>() gives the pair; each end is move-only.
// Dropping the sender without sending closes the channel (the receiver sees
// Closed); dropping the receiver makes a later send fail, so the sender learns
// that nobody waits any more.
//
// Thread: the two ends may live on different threads; each end itself is
// used by one thread at a time.
//
// Example:
//   auto [tx, rx] = make_oneshot<int>();
//   Thread t("answer", [tx = std::move(tx)](std::stop_token) mutable { (void)tx.send(42); });
//   Received<int> r = rx.recv(stop);   // Value 42, or Closed, or Stopped
//
// Traps: a value is received once; after it the receiver reports Closed.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "runtime/deadline.h"
#include "runtime/received.h"

namespace zr::runtime {

template <class T>
struct OneShot;
template <class T>
OneShot<T> make_oneshot();

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<T> value;
  bool sender_done = false;    // sent, or dropped without sending
  bool receiver_gone = false;  // receiver dropped or closed
};

}  // namespace detail

template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      finish();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { finish(); }

  // OneShotSender::send()
  //
  // Delivers `value`. Returns false (the value is dropped) when the receiver
  // is gone or a value was already sent.
  [[nodiscard]] bool send(T value) {
    if (!state_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(state_->mu);
      if (!state_->sender_done && !state_->receiver_gone) {
        state_->value = std::move(value);
        delivered = true;
      }
      state_->sender_done = true;
    }
    state_->cv.notify_all();
    state_.reset();
    return delivered;
  }

  // True when the receiver is gone (a send would fail).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return state_->receiver_gone || state_->sender_done;
  }

 private:
  template <class U>
  friend OneShot<U> make_oneshot();
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

  void finish() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->sender_done = true;
    }
    state_->cv.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotReceiver() { close(); }

  // OneShotReceiver::try_recv()
  //
  // Never blocks: Value, Empty (nothing sent yet, sender still there) or
  // Closed (sender dropped without sending, or the value was taken).
  Received<T> try_recv() {
    if (!state_) return Received<T>::none(RecvStatus::Closed);
    std::lock_guard lock(state_->mu);
    return take_locked(RecvStatus::Empty);
  }

  // OneShotReceiver::recv() / recv_until()
  //
  // Blocks until the value comes (Value), the sender is dropped (Closed),
  // `stop` fires (Stopped) or the deadline passes (Empty).
  Received<T> recv(std::stop_token stop = {}) { return recv_until(Deadline::never(), std::move(stop)); }
  Received<T> recv_until(Deadline deadline, std::stop_token stop = {}) {
    if (!state_) return Received<T>::none(RecvStatus::Closed);
    std::unique_lock lock(state_->mu);
    auto ready = [this] { return state_->sender_done; };
    if (deadline.is_never()) {
      state_->cv.wait(lock, stop, ready);
    } else {
      state_->cv.wait_until(lock, stop, deadline.when(), ready);
    }
    return take_locked(stop.stop_requested() ? RecvStatus::Stopped : RecvStatus::Empty);
  }

  // OneShotReceiver::close()
  //
  // Gives up on the value: a later send fails and the receiver reports
  // Closed. What the destructor does.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_gone = true;
      state_->value.reset();
    }
    state_.reset();
  }

 private:
  template <class U>
  friend OneShot<U> make_oneshot();
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> s) : state_(std::move(s)) {}

  // REQUIRES: state_->mu held. `not_ready` is what to report while the
  // sender has neither sent nor gone.
  Received<T> take_locked(RecvStatus not_ready) {
    if (state_->value) {
      Received<T> r = Received<T>::of(std::move(*state_->value));
      state_->value.reset();
      return r;
    }
    return Received<T>::none(state_->sender_done ? RecvStatus::Closed : not_ready);
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

// OneShot: the two ends, for structured bindings (auto [tx, rx] = ...).
template <class T>
struct OneShot {
  OneShotSender<T> tx;
  OneShotReceiver<T> rx;
};

template <class T>
OneShot<T> make_oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return OneShot<T>{OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace zr::runtime
