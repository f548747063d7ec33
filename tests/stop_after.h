// A stop requested from a thread of its own once `before` returns: after a
// delay, or once what the test waits for has happened.
#pragma once

#include <chrono>
#include <stop_token>
#include <thread>
#include <utility>

namespace zr::test {

class StopAfter {
 public:
  template <class Before>
  explicit StopAfter(Before before)
      : thread_([this, before = std::move(before)] {
          before();
          source_.request_stop();
        }) {}
  explicit StopAfter(std::chrono::milliseconds delay) : StopAfter([delay] { std::this_thread::sleep_for(delay); }) {}
  // The thread holds `this`: a copy or a moved-to object would not be the
  // one it stops.
  StopAfter(const StopAfter&) = delete;
  StopAfter& operator=(const StopAfter&) = delete;
  StopAfter(StopAfter&&) = delete;
  StopAfter& operator=(StopAfter&&) = delete;

  std::stop_token token() const { return source_.get_token(); }
  // Waits until the stop has been requested.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::stop_source source_;
  std::jthread thread_;
};

}  // namespace zr::test
