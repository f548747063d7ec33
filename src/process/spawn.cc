// File: process/spawn.cc
//
// fork + execve, not posix_spawn: posix_spawn cannot set the parent-death
// signal, and it would search PATH and fall back to /bin/sh for a file
// without a #! line where we want an exact error instead.
//
// Every fork happens on one spawner thread that lives as long as the back
// end. PR_SET_PDEATHSIG fires when the *thread* that forked ends, not the
// process; forking on a worker's or a job's thread would kill the child the
// moment that thread finished. The calling thread prepares everything
// (argv, envp, descriptors), the spawner forks and sets the group from the
// parent side, and the caller then waits on the report pipe.
#include "process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "process/exec_error.h"
#include "process/group_registry.h"
#include "process/post_fork.h"
#include "process/program_path.h"
#include "runtime/channel.h"
#include "runtime/oneshot.h"
#include "runtime/thread.h"

namespace zr::process {
namespace {

using detail::ChildPlan;
using detail::ChildReport;
using detail::ChildStage;

// fork() failing with EAGAIN (process limit, memory pressure) is retried a
// few times before giving up.
constexpr int kForkAttempts = 5;
constexpr auto kForkRetryDelay = std::chrono::milliseconds(20);

struct ForkResult {
  pid_t pid = -1;
  int error = 0;
};

struct ForkRequest {
  const ChildPlan* plan;
  runtime::OneShotSender<ForkResult> done;
};

ForkResult fork_child(const ChildPlan& plan) {
  for (int attempt = 1;; ++attempt) {
    int fork_errno = 0;
    // Registered as it is forked: the reaper of adopted processes
    // (process/subreaper.h) never mistakes it for one nobody owns.
    pid_t pid = detail::fork_registered([&] {
      pid_t p = ::fork();
      if (p == 0) detail::run_child(plan);
      if (p < 0) fork_errno = errno;
      return p;
    });
    // The child makes its session (and group) itself before it executes,
    // which spawn() waits for; a setpgid() from here would make it a group
    // leader first and its setsid() fail.
    if (pid > 0) return {pid, 0};
    if (fork_errno != EAGAIN || attempt == kForkAttempts) return {-1, fork_errno};
    ::usleep(static_cast<useconds_t>(std::chrono::microseconds(kForkRetryDelay).count()));
  }
}

// The spawner thread: forks what the callers prepared. Never destroyed
// before exit; when it ends at exit, PR_SET_PDEATHSIG kills any child still
// alive.
class Spawner {
 public:
  Spawner()
      : thread_("spawner", [this](std::stop_token stop) {
          while (std::optional<ForkRequest> req = requests_.recv(stop)) {
            (void)req->done.send(fork_child(*req->plan));
          }
          requests_.close();
        }) {}
  ~Spawner() {
    requests_.close();
    thread_.request_stop();
    thread_.join();
  }

  ForkResult fork(const ChildPlan& plan) {
    auto [tx, rx] = runtime::make_oneshot<ForkResult>();
    if (!requests_.send(ForkRequest{&plan, std::move(tx)})) return {-1, ESHUTDOWN};
    runtime::Received<ForkResult> r = rx.recv();
    if (!r.has_value()) return {-1, ESHUTDOWN};
    return *r.value;
  }

 private:
  runtime::Channel<ForkRequest> requests_;
  runtime::Thread thread_;
};

Spawner& spawner() {
  static Spawner s;
  return s;
}

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Result<void> check(const Command& cmd) {
  if (cmd.program.empty()) return std::unexpected(std::string("cannot run a program with an empty name"));
  if (has_nul(cmd.program)) return std::unexpected(fmt::format("cannot run {}: its name contains a NUL byte", cmd.program));
  for (size_t i = 0; i < cmd.args.size(); ++i) {
    if (has_nul(cmd.args[i])) {
      return std::unexpected(fmt::format("cannot run {}: argument {} contains a NUL byte", cmd.program, i + 1));
    }
  }
  for (const EnvEdit& e : cmd.env) {
    if (e.name.empty() || e.name.find('=') != std::string::npos || has_nul(e.name)) {
      return std::unexpected(fmt::format("cannot run {}: invalid environment variable name '{}'", cmd.program, e.name));
    }
    if (e.value && has_nul(*e.value)) {
      return std::unexpected(fmt::format("cannot run {}: environment variable {} contains a NUL byte", cmd.program, e.name));
    }
  }
  if (cmd.cwd && has_nul(cmd.cwd->native())) {
    return std::unexpected(fmt::format("cannot run {}: its working directory contains a NUL byte", cmd.program));
  }
  return {};
}

// The file to execute: a name is looked up on the child's PATH; a relative
// path is taken from the child's working directory, as exec would after
// chdir (kept relative when there is no working directory of its own).
Result<std::string> resolve(const Command& cmd, const std::vector<std::string>& env) {
  if (cmd.program.find('/') != std::string::npos) {
    if (cmd.program.front() != '/' && cmd.cwd) return (*cmd.cwd / cmd.program).string();
    return cmd.program;
  }
  std::string_view search = kDefaultSearchPath;
  for (const std::string& e : env) {
    if (e.starts_with("PATH=")) search = std::string_view(e).substr(5);
  }
  Result<std::filesystem::path> found = find_program(cmd.program, search);
  if (!found) return std::unexpected(fmt::format("cannot run {}: {}", cmd.program, found.error()));
  return found->string();
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (std::string& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string describe_report(const Command& cmd, const std::string& path, ChildReport r) {
  switch (static_cast<ChildStage>(r.stage)) {
    case ChildStage::Exec:
      return describe_exec_error(path, r.error);
    case ChildStage::Cwd:
      return fmt::format("cannot run {}: working directory {}: {}", cmd.program, cmd.cwd ? cmd.cwd->string() : "",
                         os_error_text(r.error));
    case ChildStage::Setsid:
      return fmt::format("cannot run {}: setsid: {}", cmd.program, os_error_text(r.error));
    case ChildStage::Stdio:
      return fmt::format("cannot run {}: setting up its standard streams: {}", cmd.program, os_error_text(r.error));
  }
  return fmt::format("cannot run {}: {}", cmd.program, os_error_text(r.error));
}

// One output stream: the child's end and the caller's.
struct Stream {
  Fd child_end;   // invalid: inherit
  Fd parent_end;  // the read end for Stdio::Pipe
};

Result<Stream> make_stream(Stdio mode, const Fd& dev_null) {
  switch (mode) {
    case Stdio::Pipe: {
      Pipe p = TRY(make_pipe());
      return Stream{std::move(p.write), std::move(p.read)};
    }
    case Stdio::Null: {
      int fd = ::fcntl(dev_null.get(), F_DUPFD_CLOEXEC, 0);
      if (fd < 0) return std::unexpected(sys_error("fcntl", errno));
      return Stream{Fd(fd), Fd()};
    }
    case Stdio::Inherit:
      break;
  }
  return Stream{};
}

// The read end of a pipe that holds `cmd.handover` and whose write end is
// closed; an invalid Fd without a handover.
Result<Fd> handover_pipe(const Command& cmd) {
  if (!cmd.handover) return Fd();
  const std::string& bytes = *cmd.handover;
  if (bytes.size() > kHandoverLimit) {
    return std::unexpected(fmt::format("the data handed over is {} bytes, more than {}", bytes.size(), kHandoverLimit));
  }
  Pipe p = TRY(make_pipe());
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(p.write.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error("write", errno));
    }
    done += static_cast<size_t>(n);
  }
  return std::move(p.read);
}

}  // namespace

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

Result<Child> spawn(const Command& cmd) {
  ignore_sigpipe();
  TRY(check(cmd));

  // Everything the child touches is built here, before the fork.
  std::vector<std::string> env = child_environment(cmd.env);
  const std::string path = TRY(resolve(cmd, env));
  std::vector<std::string> argv_storage;
  argv_storage.reserve(cmd.args.size() + 1);
  argv_storage.push_back(cmd.program);
  argv_storage.insert(argv_storage.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv = c_strings(argv_storage);
  std::vector<char*> envp = c_strings(env);
  const std::string cwd = cmd.cwd ? cmd.cwd->string() : std::string();

  auto prefixed = [&](std::string e) { return fmt::format("cannot run {}: {}", cmd.program, e); };
  Result<Fd> dev_null = open_dev_null();
  if (!dev_null) return std::unexpected(prefixed(dev_null.error()));
  Result<Stream> out = make_stream(cmd.stdout_mode, *dev_null);
  if (!out) return std::unexpected(prefixed(out.error()));
  Result<Stream> err = make_stream(cmd.stderr_mode, *dev_null);
  if (!err) return std::unexpected(prefixed(err.error()));
  Result<Pipe> report = make_pipe();
  if (!report) return std::unexpected(prefixed(report.error()));
  Result<Fd> handover = handover_pipe(cmd);
  if (!handover) return std::unexpected(prefixed(handover.error()));

  const ChildPlan plan{
      .path = path.c_str(),
      .argv = argv.data(),
      .envp = envp.data(),
      .cwd = cmd.cwd ? cwd.c_str() : nullptr,
      .stdin_fd = dev_null->get(),
      .stdout_fd = out->child_end.get(),
      .stderr_fd = err->child_end.get(),
      .handover_fd = handover->get(),
      .report_fd = report->write.get(),
      .parent_pid = ::getpid(),
  };
  ForkResult forked = spawner().fork(plan);
  // The child holds its own copies now; ours must go, or the report pipe
  // never reaches end of file and the output pipes never close.
  report->write.reset();
  out->child_end.reset();
  err->child_end.reset();
  handover->reset();
  dev_null->reset();
  if (forked.pid < 0) {
    if (forked.error == ESHUTDOWN) return std::unexpected(prefixed("the back end is shutting down"));
    if (forked.error == EAGAIN) {
      return std::unexpected(prefixed(fmt::format("fork: {} (check the limit on processes, ulimit -u)",
                                                  os_error_text(forked.error))));
    }
    return std::unexpected(prefixed(sys_error("fork", forked.error)));
  }

  // Close-on-exec by nature; -1 on kernels before 5.3, where waits poll.
  Fd pidfd(::pidfd_open(forked.pid, 0));
  Child child = detail::make_child(forked.pid, std::move(pidfd), std::move(out->parent_end), std::move(err->parent_end));

  ChildReport r{};
  ssize_t n;
  do {
    n = ::read(report->read.get(), &r, sizeof r);
  } while (n < 0 && errno == EINTR);
  const int read_errno = errno;
  if (n == 0) return child;  // end of file: the exec succeeded
  // The child failed before or at exec (it exits with 127); `child` going
  // out of scope reaps it.
  if (n != static_cast<ssize_t>(sizeof r)) {
    return std::unexpected(prefixed(n < 0 ? sys_error("read", read_errno) : std::string("the child ended during set-up")));
  }
  return std::unexpected(describe_report(cmd, path, r));
}

}  // namespace zr::process
