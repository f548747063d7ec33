#include "process/drain.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "process/fd.h"
#include "process/stop_fd.h"

namespace zr::process {

// One read's worth; a pipe holds 64 KiB by default.
constexpr size_t kChunk = 16 * 1024;

Result<DrainEnd> drain(std::span<const int> fds, FunctionRef<void(size_t, std::string_view)> on_data,
                       std::stop_token stop, runtime::Deadline deadline, int wake_fd) {
  detail::StopFd stop_fd(stop);
  if (!stop_fd.error().empty()) return std::unexpected(stop_fd.error());

  // Slot 0 is the stop descriptor, slot 1 the wake descriptor (poll skips
  // -1); slot i + 2 is fds[i] (-1 once at end).
  constexpr size_t kFirst = 2;
  std::vector<pollfd> polls(fds.size() + kFirst);
  polls[0] = {stop_fd.fd(), POLLIN, 0};
  polls[1] = {wake_fd, POLLIN, 0};
  size_t open = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    polls[i + kFirst] = {fds[i], POLLIN, 0};
    if (fds[i] >= 0) ++open;
  }

  char buf[kChunk];
  while (open > 0) {
    if (stop.stop_requested()) return DrainEnd::Stopped;
    const int timeout = deadline.poll_timeout_ms();
    if (timeout == 0) return DrainEnd::TimedOut;
    int ready = ::poll(polls.data(), polls.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error("poll", errno));
    }
    if (ready == 0) continue;  // the deadline check above ends it
    for (size_t i = 0; i < fds.size(); ++i) {
      pollfd& p = polls[i + kFirst];
      if (p.fd < 0 || p.revents == 0) continue;
      if (p.revents & POLLNVAL) return std::unexpected(sys_error("poll", EBADF));
      // POLLHUP and POLLERR still read: data may precede the end, and read
      // reports the error itself.
      ssize_t n = ::read(p.fd, buf, sizeof buf);
      if (n > 0) {
        on_data(i, std::string_view(buf, static_cast<size_t>(n)));
      } else if (n == 0) {
        p.fd = -1;
        --open;
      } else if (errno != EINTR && errno != EAGAIN) {
        return std::unexpected(sys_error("read", errno));
      }
    }
    if (open > 0 && polls[1].revents != 0) return DrainEnd::Woken;
  }
  return DrainEnd::Eof;
}

}  // namespace zr::process
