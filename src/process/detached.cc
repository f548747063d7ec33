// File: process/detached.cc
//
// Double fork: the intermediate child forks the program and exits; we reap
// it at once, and the program is handed to init (or the nearest subreaper).
// Everything between fork() and execve() is async-signal-safe: plain system
// calls on data built before the first fork.
#include "process/detached.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "process/exec_error.h"
#include "process/fd.h"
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

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(fmt::format("cannot run {}: pipe: {}", program, os_error_text(errno)));
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);

  const pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(fmt::format("cannot run {}: fork: {}", program, os_error_text(errno)));
  if (middle == 0) {
    // _Fork: no atfork handlers, safe in the child of a threaded process.
    const pid_t pid = ::_Fork();
    if (pid < 0) report_and_exit(write_end.get(), 1, errno);
    if (pid == 0) run_program(path.c_str(), argv.data(), envp, write_end.get());
    ::_exit(0);
  }
  write_end.reset();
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
