// File: runtime/semaphore.h
//
// Semaphore counts permits, like std::counting_semaphore, but a wait can be
// cut short by a stop token or a deadline, and a permit is a move-only value
// that gives itself back when destroyed, so no path forgets a release.
//
// Ownership: shared by reference among the threads that take permits; it
// must outlive every Permit. Thread-safe.
//
// Example:
//   Semaphore slots(4);
//   if (std::optional<Semaphore::Permit> p = slots.acquire(stop)) { run(); }  // released here
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>

#include "runtime/deadline.h"

namespace zr::runtime {

class Semaphore {
 public:
  // Semaphore::Permit: one permit; returns it on destruction or release().
  class Permit {
   public:
    Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Permit& operator=(Permit&& other) noexcept;
    ~Permit() { release(); }
    void release();

   private:
    friend class Semaphore;
    explicit Permit(Semaphore* owner) : owner_(owner) {}
    Semaphore* owner_;
  };

  explicit Semaphore(size_t permits) : available_(permits) {}
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Semaphore::acquire()
  //
  // Waits for a permit. nullopt when `stop` fired or `deadline` passed
  // first (the caller's token tells which).
  std::optional<Permit> acquire(std::stop_token stop = {}, Deadline deadline = Deadline::never());
  // A permit if one is free now.
  std::optional<Permit> try_acquire();
  size_t available() const;

 private:
  void give_back();

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  size_t available_;
};

}  // namespace zr::runtime
