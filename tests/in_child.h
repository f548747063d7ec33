// test::run_in_child(): runs a piece of a test in a forked child, for what
// must not touch the test process itself (a lowered resource limit, another
// user id, a run that may die of its memory use), and gives back the text it
// produced and how it ended. The child never returns into the test runner:
// an exception of `f` ends it with status 1, its text then "threw {what}".
// REQUIRES: no other thread of the test process holds a lock `f` needs
// (fork copies only the calling thread).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace zr::test {

struct ChildOutcome {
  bool exited = false;  // false: killed by a signal
  int code = 0;         // the exit status when it exited
  int signal = 0;       // the signal when it was killed
  std::string output;   // what `f` put into its text
};

// `f` fills the text and returns the child's exit status.
inline ChildOutcome run_in_child(const std::function<int(std::string&)>& f) {
  ChildOutcome out;
  int fds[2];
  if (::pipe(fds) != 0) return out;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string text;
    int code = 0;
    try {
      code = f(text);
    } catch (const std::exception& e) {
      text = std::string("threw ") + e.what();
      code = 1;
    }
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(code);
  }
  ::close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.output.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.exited = WIFEXITED(status);
  out.code = out.exited ? WEXITSTATUS(status) : 0;
  out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return out;
}

}  // namespace zr::test
