// File: process/post_fork.cc
//
// EVERYTHING IN THIS FILE RUNS IN A FORKED CHILD AND MUST BE
// ASYNC-SIGNAL-SAFE: system calls only, on memory the parent prepared. No
// allocation, no locks, no exceptions, no logging, no fmt, no std::string.
#include "process/post_fork.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "process/command.h"

namespace zr::process::detail {
namespace {

[[noreturn]] void fail(int report_fd, ChildStage stage, int err) {
  ChildReport r{static_cast<int32_t>(stage), static_cast<int32_t>(err)};
  // Eight bytes into a pipe are written at once or not at all; if even this
  // fails there is nobody left to tell.
  ssize_t n;
  do {
    n = ::write(report_fd, &r, sizeof r);
  } while (n < 0 && errno == EINTR);
  ::_exit(127);
}

// Moves `fd` to a number of 3 or more, so putting one stream in place cannot
// overwrite the source of another (when the parent ran with 0, 1 or 2
// closed, a pipe may have been given one of those numbers).
int lift(int fd, int report_fd) {
  if (fd < 0 || fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (moved < 0) fail(report_fd, ChildStage::Stdio, errno);
  return moved;
}

void put_in_place(int src, int target, int report_fd) {
  if (src < 0) return;  // inherit
  while (::dup2(src, target) < 0) {
    if (errno != EINTR) fail(report_fd, ChildStage::Stdio, errno);
  }
}

}  // namespace

void run_child(const ChildPlan& plan) noexcept {
  const int report = plan.report_fd;

  // A session of our own first, and with it a group of our own, so a group
  // kill from the parent reaches us from here on. A session, not only a
  // group: setpgid() moves a process only between groups of its session, so
  // nothing we or our descendants start can ever join the back end's own
  // group, which the clean-up of adopted processes leaves alone (it holds
  // only what the back end forks itself, process/subreaper.h). The parent
  // must not make us a group leader first (setsid() would then fail).
  if (::setsid() < 0) fail(report, ChildStage::Setsid, errno);

  // Backstop: die with the thread that forked us (the spawner thread, which
  // lives as long as the back end). If the parent is already gone the
  // signal will never come, so check.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != plan.parent_pid) ::_exit(127);

  // The parent ignores SIGPIPE and its threads may block signals; neither
  // is meant for the program we start (ignored signals survive exec).
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int in = lift(plan.stdin_fd, report);
  int out = lift(plan.stdout_fd, report);
  int err = lift(plan.stderr_fd, report);
  int handover = lift(plan.handover_fd, report);
  put_in_place(in, STDIN_FILENO, report);
  put_in_place(out, STDOUT_FILENO, report);
  put_in_place(err, STDERR_FILENO, report);

  // Anything the back end opened without close-on-exec (a library's
  // descriptor) is closed by the exec, not inherited. Best effort: kernels
  // before 5.11 lack the flag, and every descriptor of ours already has it.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

  // The handover pipe is the one descriptor above 2 that survives the exec
  // (a dup2 copy does not keep close-on-exec).
  if (handover >= 0) {
    if (handover == kHandoverFd) {
      if (::fcntl(handover, F_SETFD, 0) != 0) fail(report, ChildStage::Stdio, errno);
    } else {
      put_in_place(handover, kHandoverFd, report);
    }
  }

  if (plan.cwd && ::chdir(plan.cwd) != 0) fail(report, ChildStage::Cwd, errno);

  ::execve(plan.path, plan.argv, plan.envp);
  fail(report, ChildStage::Exec, errno);
}

}  // namespace zr::process::detail
