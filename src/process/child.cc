#include "process/child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "process/group_registry.h"
#include "process/stop_fd.h"

namespace zr::process {

using runtime::Deadline;

// How often a wait looks again when the kernel gives no pidfd.
constexpr auto kWaitPollInterval = std::chrono::milliseconds(5);

struct Child::State {
  mutable std::mutex mu;
  pid_t pid;         // -1 once reaped (or lost)
  const pid_t pgid;  // fixed at spawn
  Fd pidfd;          // readable once the child has ended; may be invalid
  Fd out;
  Fd err;
  std::optional<ExitStatus> status;  // set once reaped
  std::string lost;                  // set when someone else reaped it

  State(pid_t p, Fd pfd, Fd o, Fd e) : pid(p), pgid(p), pidfd(std::move(pfd)), out(std::move(o)), err(std::move(e)) {}

  // REQUIRES: mu held.
  Result<std::optional<ExitStatus>> try_reap() {
    if (status) return status;
    if (!lost.empty()) return std::unexpected(lost);
    int ws = 0;
    int wait_errno = 0;
    pid_t got = 0;
    detail::reap_registered(pgid, [&] {
      do {
        got = ::waitpid(pid, &ws, WNOHANG);
      } while (got < 0 && errno == EINTR);
      if (got < 0) wait_errno = errno;
      // ECHILD: reaped elsewhere (SIGCHLD ignored, a stray waitpid(-1)); the
      // id is no longer ours either way.
      return got == pid || wait_errno == ECHILD;
    });
    if (got == pid) {
      status = ExitStatus::from_wait_status(ws);
      pid = -1;
      return status;
    }
    if (got == 0) return std::nullopt;
    std::string error = sys_error("waitpid", wait_errno);
    if (wait_errno == ECHILD) {
      pid = -1;
      lost = error;
    }
    return std::unexpected(error);
  }
};

namespace detail {

Child make_child(pid_t pid, Fd pidfd, Fd out, Fd err) {
  return Child(std::make_unique<Child::State>(pid, std::move(pidfd), std::move(out), std::move(err)));
}

}  // namespace detail

Child::Child(std::unique_ptr<State> s) : s_(std::move(s)) {}
Child::Child(Child&&) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    finish();
    s_ = std::move(other.s_);
  }
  return *this;
}

Child::~Child() { finish(); }

void Child::finish() {
  if (!s_) return;
  bool running;
  {
    std::lock_guard lock(s_->mu);
    running = s_->pid > 0;
  }
  if (running) {
    (void)kill_group(SIGKILL);
    (void)wait();
  }
  s_.reset();
}

pid_t Child::pid() const {
  if (!s_) return -1;
  std::lock_guard lock(s_->mu);
  return s_->pid;
}

pid_t Child::pgid() const { return s_ ? s_->pgid : -1; }

Fd Child::take_stdout() { return s_ ? std::move(s_->out) : Fd(); }
Fd Child::take_stderr() { return s_ ? std::move(s_->err) : Fd(); }

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (!s_) return std::unexpected(std::string("no child (moved-from handle)"));
  std::lock_guard lock(s_->mu);
  return s_->try_reap();
}

Result<std::optional<ExitStatus>> Child::peek_exit() const {
  if (!s_) return std::unexpected(std::string("no child (moved-from handle)"));
  std::lock_guard lock(s_->mu);
  if (s_->status) return s_->status;
  if (!s_->lost.empty()) return std::unexpected(s_->lost);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(s_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(sys_error("waitid", errno));
  }
  if (info.si_pid != s_->pid) return std::nullopt;
  return ExitStatus::from_child_info(info.si_code, info.si_status);
}

Result<std::optional<ExitStatus>> Child::wait_until(Deadline deadline, std::stop_token stop) {
  detail::StopFd stop_fd(stop);
  if (!stop_fd.error().empty()) return std::unexpected(stop_fd.error());
  for (;;) {
    std::optional<ExitStatus> done = TRY(try_wait());
    if (done) return done;
    if (stop.stop_requested() || deadline.expired()) return std::nullopt;
    // The pidfd stays valid (and readable) after a reap by another thread,
    // so polling it without the lock is safe.
    if (s_->pidfd) {
      pollfd fds[2] = {{s_->pidfd.get(), POLLIN, 0}, {stop_fd.fd(), POLLIN, 0}};
      if (::poll(fds, 2, deadline.poll_timeout_ms()) < 0 && errno != EINTR) {
        return std::unexpected(sys_error("poll", errno));
      }
    } else {
      runtime::sleep_until(Deadline::earliest(deadline, Deadline::after(kWaitPollInterval)), stop);
    }
  }
}

Result<ExitStatus> Child::wait() {
  for (;;) {
    std::optional<ExitStatus> done = TRY(wait_until(Deadline::never()));
    if (done) return *done;
  }
}

Result<void> Child::kill_group(int sig) {
  if (!s_) return std::unexpected(std::string("no child (moved-from handle)"));
  std::lock_guard lock(s_->mu);
  if (s_->pid <= 0) return {};
  // Group ids 0 and 1 would mean our own group and init's; never signal them.
  if (s_->pgid <= 1) return std::unexpected(os_error_text(EINVAL));
  if (::killpg(s_->pgid, sig) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace zr::process
