/*
 * Delivers blocked signals as ordinary function calls on a dedicated thread. start() blocks the
 * signals, opens a signalfd and an eventfd, and starts a thread that polls both. The destructor
 * writes to the eventfd to end that loop and joins the thread before the descriptor members are
 * destroyed.
 */
#include "cli/signal_watcher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

namespace zr::cli {
Result<std::unique_ptr<SignalWatcher>> SignalWatcher::start(std::vector<int> signals, OnSignal on_signal) {
  sigset_t set;
  ::sigemptyset(&set);
  for (int s : signals) ::sigaddset(&set, s);
  // Blocking comes before signalfd() because an unblocked signal would take its normal disposition
  // instead of staying queued for reading.
  if (int err = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0)
    return std::unexpected(process::sys_error("pthread_sigmask", err));

  std::unique_ptr<SignalWatcher> w(new SignalWatcher);
  w->signal_fd_.reset(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!w->signal_fd_) return std::unexpected(process::sys_error("signalfd", errno));
  w->wake_fd_.reset(::eventfd(0, EFD_CLOEXEC));
  if (!w->wake_fd_) return std::unexpected(process::sys_error("eventfd", errno));

  const int sfd = w->signal_fd_.get();
  const int efd = w->wake_fd_.get();
  try {
    w->thread_ = runtime::Thread("signal-watch", [sfd, efd, on_signal = std::move(on_signal)](std::stop_token) mutable {
      for (;;) {
        pollfd fds[2] = {{sfd, POLLIN, 0}, {efd, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
          if (errno == EINTR) continue;
          return;
        }
        // The wake-up is checked first, so a signal that arrives together with the stop request is
        // not reported.
        if (fds[1].revents != 0) return;
        if (fds[0].revents == 0) continue;
        signalfd_siginfo info{};
        ssize_t got = ::read(sfd, &info, sizeof info);
        if (got != static_cast<ssize_t>(sizeof info)) {
          if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
          return;
        }
        on_signal(static_cast<int>(info.ssi_signo));
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(fmt::format("thread: {}", e.what()));
  }
  return w;
}

SignalWatcher::~SignalWatcher() {
  // When start() fails before the eventfd is open, there is no descriptor to write to and no
  // thread to join.
  if (wake_fd_) {
    const uint64_t one = 1;
    (void)!::write(wake_fd_.get(), &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace zr::cli
