// File: process/detached.cc
//
// Double fork: the intermediate child forks the program and exits; we reap
// it at once, and the program is handed to init or the nearest subreaper:
// when that is us, the program is adopted, so its group (its own session's)
// is released to the user before the intermediate may exit: it sends the
// program's id and waits until we close its pipe. The intermediate stays in
// our process group, where the subreaper's reaper never takes a child.
// Everything between fork() and execve() is async-signal-safe: plain system
// calls on data built before the first fork.
#include "process/detached.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "process/exec_error.h"
#include "process/fd.h"
#include "process/group_registry.h"
#include "process/program_path.h"

namespace zr::process {
namespace {

// What the grandchild (or the intermediate child) reports on the pipe when
// it cannot go on; a successful exec closes the pipe unread.
struct Report {
  int32_t stage;  // 1: fork, 2: setsid or stdin, 3: exec
  int32_t error;
};

[[noreturn]] void report_and_exit(int fd, int32_t stage, int err) {
  const Report r{stage, err};
  (void)!::write(fd, &r, sizeof r);
  ::_exit(127);
}

[[noreturn]] void run_program(const char* path, char* const* argv, char* const* envp, int report_fd) {
  if (::setsid() < 0) report_and_exit(report_fd, 2, errno);
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0 || ::dup2(null_fd, STDIN_FILENO) < 0) report_and_exit(report_fd, 2, errno);
  if (null_fd != STDIN_FILENO) ::close(null_fd);
  // The program gets the usual signal state, whatever this thread had.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, envp);
  report_and_exit(report_fd, 3, errno);
}

}  // namespace

Status<> start_detached(const std::string& program, const std::vector<std::string>& args) {
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    Result<std::filesystem::path> found = find_on_search_path(program);
    if (!found) return std::unexpected(fmt::format("cannot run {}: {}", program, found.error()));
    path = found->string();
  }
  std::vector<std::string> argv_storage{program};
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* const* envp = ::environ;

  // The report pipe; the program's id up from the intermediate, then the
  // release down to it (our end closed).
  Fd read_end, write_end, id_read, id_write, go_read, go_write;
  for (auto [r, w] : {std::pair{&read_end, &write_end}, {&id_read, &id_write}, {&go_read, &go_write}}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(fmt::format("cannot run {}: pipe: {}", program, os_error_text(errno)));
    *r = Fd(fds[0]);
    *w = Fd(fds[1]);
  }

  const pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(fmt::format("cannot run {}: fork: {}", program, os_error_text(errno)));
  if (middle == 0) {
    // _Fork: no atfork handlers, safe in the child of a threaded process.
    const pid_t pid = ::_Fork();
    if (pid < 0) report_and_exit(write_end.get(), 1, errno);
    if (pid == 0) run_program(path.c_str(), argv.data(), envp, write_end.get());
    (void)!::write(id_write.get(), &pid, sizeof pid);
    ::close(go_write.get());
    char none;
    while (::read(go_read.get(), &none, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  write_end.reset();
  id_write.reset();
  go_read.reset();
  pid_t started = 0;
  ssize_t got;
  while ((got = ::read(id_read.get(), &started, sizeof started)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof started) && started > 0) release_group(started);
  go_write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }

  Report r{};
  ssize_t n;
  while ((n = ::read(read_end.get(), &r, sizeof r)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof r)) return {};
  if (r.stage == 3) return std::unexpected(describe_exec_error(path, r.error));
  return std::unexpected(
      fmt::format("cannot run {}: {}: {}", program, r.stage == 1 ? "fork" : "setsid", os_error_text(r.error)));
}

}  // namespace zr::process
