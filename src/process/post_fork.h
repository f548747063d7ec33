// File: process/post_fork.h
//
// The code a child runs between fork() and exec(). EVERYTHING REACHED FROM
// run_child() MUST BE ASYNC-SIGNAL-SAFE: the parent has other threads, and
// the child is a copy of one of them taken at an arbitrary moment, so a lock
// another thread held (malloc's, the logger's, iostream's) stays held for
// ever. No allocation, no locks, no C++ library calls that might do either:
// plain system calls on data the parent prepared before forking.
//
// The child tells the parent why it could not exec by writing one
// ChildReport to `report_fd` (close-on-exec, so a successful exec closes it
// and the parent reads end of file).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace zr::process::detail {

// ChildStage: the step of the child's set-up that failed.
enum class ChildStage : int32_t {
  Setsid = 1,   // setsid()
  Stdio = 2,    // putting stdin/stdout/stderr in place
  Cwd = 3,      // chdir to the working directory
  Exec = 4,     // execve itself
};

struct ChildReport {
  int32_t stage;  // a ChildStage
  int32_t error;  // errno
};

// ChildPlan: everything the child needs, built by the parent before fork.
struct ChildPlan {
  const char* path;    // the file to execute
  char* const* argv;   // NULL-terminated
  char* const* envp;   // NULL-terminated
  const char* cwd;     // nullptr: keep the parent's
  int stdin_fd;        // /dev/null
  int stdout_fd;       // -1: inherit
  int stderr_fd;       // -1: inherit
  int handover_fd;     // -1: none; else put at kHandoverFd, kept open at exec
  int report_fd;       // write end of the report pipe
  pid_t parent_pid;    // for the check after PR_SET_PDEATHSIG
};

// run_child()
//
// Sets the child up and executes the program; never returns. On failure it
// writes a ChildReport and exits with 127.
[[noreturn]] void run_child(const ChildPlan& plan) noexcept;

}  // namespace zr::process::detail
