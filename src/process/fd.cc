#include "process/fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zr::process {

std::string os_error_text(int err) {
  // strerror_r (GNU form) returns a pointer that may or may not be `buf`.
  char buf[256];
  const char* text = ::strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

std::string sys_error(std::string_view call, int err) { return fmt::format("{}: {}", call, os_error_text(err)); }

void Fd::reset(int fd) {
  if (fd_ >= 0) {
    // Linux releases the descriptor even when close() reports EINTR, so it
    // is never retried.
    ::close(fd_);
  }
  fd_ = fd;
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(sys_error("pipe2", errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

Result<Fd> open_dev_null() {
  int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::unexpected(sys_error("open /dev/null", errno));
  return Fd(fd);
}

}  // namespace zr::process
