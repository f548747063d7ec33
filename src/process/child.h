// File: process/child.h
//
// Child is the handle of one started child process, the leader of its own
// process group (group id = its pid). Made only by spawn(); move-only.
//
// Destroying a Child whose process has not been reaped sends SIGKILL to the
// whole group and reaps the leader, so a forgotten child never outlives its
// owner. Once reaped, pid() is -1 and the handle sends no more signals (the
// system may reuse the id).
//
// Thread: one owner. wait*(), try_wait() and kill_group() may also run on
// different threads at once (a waiter thread and a stopper); reaping and
// signalling are serialised inside, so a kill never reaches a recycled id.
// Moving and destroying need exclusive access.
//
// Example:
//   Child c = TRY(spawn(cmd));
//   std::optional<ExitStatus> s = TRY(c.wait_until(Deadline::after(5s)));
//   if (!s) TRY(c.kill_group(SIGTERM));
//
// Traps: group members that outlive a reaped leader are no longer tracked;
// the owner of such a tree kills the group before it reaps the leader.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include "core/result.h"
#include "process/exit_status.h"
#include "process/fd.h"
#include "runtime/deadline.h"

namespace zr::process {

class Child;
namespace detail {
// Made by spawn() once the child runs; `pidfd` may be invalid (old kernels).
Child make_child(pid_t pid, Fd pidfd, Fd out, Fd err);
}  // namespace detail

class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The process id; -1 once reaped.
  pid_t pid() const;
  // The process group id (the pid it was started with); kept after reaping.
  pid_t pgid() const;

  // Child::take_stdout() / take_stderr()
  //
  // The read end of the child's output pipe (an invalid Fd when the stream
  // was not a pipe or was already taken). The caller reads it, on a thread of
  // its own when the child may write much.
  Fd take_stdout();
  Fd take_stderr();

  // Child::wait()
  //
  // Blocks until the child ends and reaps it. After reaping it returns the
  // same status again.
  [[nodiscard]] Result<ExitStatus> wait();
  // Child::wait_until() / wait_for()
  //
  // The status once the child ended (reaped), or nullopt when it is still
  // running at the deadline or when `stop` fired.
  [[nodiscard]] Result<std::optional<ExitStatus>> wait_until(runtime::Deadline deadline, std::stop_token stop = {});
  [[nodiscard]] Result<std::optional<ExitStatus>> wait_for(runtime::Clock::duration d, std::stop_token stop = {}) {
    return wait_until(runtime::Deadline::after(d), std::move(stop));
  }
  // Child::try_wait()
  //
  // Never blocks: the status if the child has ended (reaping it), else
  // nullopt.
  [[nodiscard]] Result<std::optional<ExitStatus>> try_wait();

  // Child::peek_exit()
  //
  // Never blocks and never reaps: how the child ended once it has, else
  // nullopt. The child stays an unreaped zombie, so its figures can still be
  // read and its id and group id stay ours until someone reaps it. After a
  // reap it is the reaped status.
  [[nodiscard]] Result<std::optional<ExitStatus>> peek_exit() const;

  // Child::kill_group()
  //
  // Sends `sig` to the child's whole group (killpg). Success without
  // signalling once the child has been reaped. The error is the system's
  // text: "No such process (os error 3)".
  [[nodiscard]] Result<void> kill_group(int sig);

 private:
  friend Child detail::make_child(pid_t, Fd, Fd, Fd);
  struct State;
  explicit Child(std::unique_ptr<State> s);
  // Kills the group and reaps, unless reaped already; then drops the state.
  void finish();

  std::unique_ptr<State> s_;
};

}  // namespace zr::process
