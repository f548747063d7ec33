// File: runtime/thread.h
//
// Thread is an owned thread: a std::jthread with a name and a stop token.
// Whoever must outlive the work owns the Thread and joins it; anything that
// blocks (a pipe, a child, a stream, a retry delay) runs on one of these,
// never on the Pool.
//
// Destruction requests a stop and joins, so an owner that forgets to join
// still never leaves a thread running behind it. The body must therefore
// watch its stop token, or end by itself once its owner has unblocked it
// (killed the child, closed the channel, cancelled the call).
//
// Example:
//   Thread t("stderr-reader", [fd](std::stop_token stop) { ... });
//   ...
//   t.request_stop();
//   t.join();
//
// Thread: start, stop and join from the owner's thread. A body that throws
// ends the program (std::terminate), like any thread.
#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace zr::runtime {

// StopLink: while it lives, `from` firing requests a stop of `to` (a
// Thread's stop source, say), so a thread that has a stop token of its own
// also ends when its caller's stop fires. Destroying it waits for a
// request already running.
class StopLink {
 public:
  StopLink(std::stop_token from, std::stop_source to) : callback_(std::move(from), Request{std::move(to)}) {}
  StopLink(const StopLink&) = delete;
  StopLink& operator=(const StopLink&) = delete;

 private:
  struct Request {
    std::stop_source to;
    void operator()() { to.request_stop(); }
  };
  std::stop_callback<Request> callback_;
};

class Thread {
 public:
  using Body = std::move_only_function<void(std::stop_token)>;

  // An empty Thread (nothing runs, joinable() is false).
  Thread() = default;
  // Thread::Thread()
  //
  // Starts `body` at once on a new thread named `name` (the first 15 bytes
  // show in ps and debuggers).
  Thread(std::string name, Body body);

  Thread(Thread&&) noexcept = default;
  // Moving onto a running Thread stops and joins that one first.
  Thread& operator=(Thread&&) noexcept = default;
  ~Thread() = default;  // std::jthread: request_stop() then join()

  bool joinable() const { return thread_.joinable(); }
  // Asks the body to stop (its stop token fires). Does not wait.
  void request_stop() { thread_.request_stop(); }
  // Waits for the body to return. REQUIRES: joinable(), not called from the
  // thread itself.
  void join() { thread_.join(); }
  // The stop source, for handing to code that must stop this thread from
  // another thread (std::stop_source copies are thread-safe).
  std::stop_source stop_source() { return thread_.get_stop_source(); }
  // Whether the caller runs on this thread (a body that ends up destroying
  // its own Thread must detach() it instead of joining itself).
  bool is_current() const { return thread_.get_id() == std::this_thread::get_id(); }
  // Lets the thread run on unowned. Only for a thread destroying its own
  // Thread at the very end of its body.
  void detach() { thread_.detach(); }

 private:
  std::jthread thread_;
};

}  // namespace zr::runtime
