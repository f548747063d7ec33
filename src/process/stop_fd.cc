#include "process/stop_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zr::process::detail {

void StopFd::Wake::operator()() const noexcept {
  uint64_t one = 1;
  // An eventfd write of 8 bytes only fails if the counter would overflow,
  // which one write per stop never reaches.
  ssize_t n = ::write(fd, &one, sizeof one);
  (void)n;
}

StopFd::StopFd(std::stop_token stop) {
  if (!stop.stop_possible()) return;
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    error_ = sys_error("eventfd", errno);
    return;
  }
  fd_.reset(fd);
  // Runs at once (on this thread) when the stop was already requested.
  callback_.emplace(stop, Wake{fd});
}

}  // namespace zr::process::detail
