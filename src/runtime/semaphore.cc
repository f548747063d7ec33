/*
 * Hands out permits by counting down under the mutex and takes them back by counting up and waking
 * one waiter.
 */
#include "runtime/semaphore.h"

#include <utility>

namespace zr::runtime {

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // The permit held so far goes back first, or its count would be lost.
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void Semaphore::Permit::release() {
  // owner_ is cleared as it is read, so a second release() or the destructor gives nothing back
  // twice.
  if (owner_) std::exchange(owner_, nullptr)->give_back();
}

std::optional<Semaphore::Permit> Semaphore::acquire(std::stop_token stop, Deadline deadline) {
  std::unique_lock lock(mu_);
  auto ready = [this] { return available_ > 0; };
  // Both waits return the predicate's last result, so a free permit wins over a fired stop.
  bool got = deadline.is_never() ? cv_.wait(lock, stop, ready) : cv_.wait_until(lock, stop, deadline.when(), ready);
  if (!got) return std::nullopt;
  --available_;
  return Permit(this);
}

std::optional<Semaphore::Permit> Semaphore::try_acquire() {
  std::lock_guard lock(mu_);
  if (available_ == 0) return std::nullopt;
  --available_;
  return Permit(this);
}

size_t Semaphore::available() const {
  std::lock_guard lock(mu_);
  return available_;
}

void Semaphore::give_back() {
  {
    std::lock_guard lock(mu_);
    ++available_;
  }
  cv_.notify_one();
}

}  // namespace zr::runtime
