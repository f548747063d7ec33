#include "process/subreaper.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>
#include <set>
#include <string>

#include "core/function_ref.h"
#include "process/fd.h"
#include "process/group_registry.h"
#include "runtime/deadline.h"
#include "runtime/thread.h"

namespace zr::process {
namespace {

using namespace std::chrono_literals;

// How often the reaper looks for adopted processes that ended.
constexpr auto kReapInterval = 200ms;
// How long kill_adopted() waits for what it killed to be reaped.
constexpr auto kKilledReapLimit = 1s;
constexpr auto kKilledReapCheck = 10ms;

std::string read_small_file(const std::string& path) {
  std::string out;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Every child of this process: a child belongs to the thread that forked
// it, or to one that adopted it, so each thread's list is read.
std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return out;
  while (dirent* e = ::readdir(tasks)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const std::string list = read_small_file(std::string("/proc/self/task/") + e->d_name + "/children");
    const char* p = list.data();
    const char* end = p + list.size();
    while (p < end) {
      pid_t pid = 0;
      auto [next, ec] = std::from_chars(p, end, pid);
      if (ec == std::errc() && pid > 0) out.push_back(pid);
      p = next == p ? p + 1 : next;
    }
  }
  ::closedir(tasks);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Runs `fn` for each adopted process with the registry locked, so none of
// them can be one that spawn() is registering just now. A child in our own
// process group is not one: only a process we fork outside spawn() is there
// (the web engine's helpers, which GLib starts and reaps; start_detached()'s
// intermediate). Everything spawn() starts runs in a session of its own, and
// setpgid() cannot move a process into a group of another session, so
// nothing it or what it leaves behind starts can join our group, however it
// tries. `released`: whether the process's group belongs to the user
// (release_group()).
void for_each_adopted(FunctionRef<void(pid_t, pid_t group, const std::set<pid_t>& registered, bool released)> fn) {
  const std::vector<pid_t> children = own_children();
  const pid_t own_group = ::getpgrp();
  detail::with_registered_groups([&](const std::set<pid_t>& registered, const std::set<pid_t>& released) {
    for (pid_t pid : children) {
      if (registered.contains(pid)) continue;
      // Unreaped (a zombie keeps its group), so the id is still our child;
      // -1: someone reaped it meanwhile.
      const pid_t group = ::getpgid(pid);
      if (group < 0 || group == own_group) continue;
      fn(pid, group, registered, released.contains(group));
    }
  });
}

// Is there a child that ended and is not reaped yet? One system call,
// without a look at /proc, for the common answer "no".
bool some_child_ended() {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  return rc == 0 && info.si_pid != 0;
}

void reap_adopted() {
  if (!some_child_ended()) return;
  for_each_adopted([](pid_t pid, pid_t, const std::set<pid_t>&, bool) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG) != 0 && errno == EINTR) {
    }
  });
}

// The reaper thread; never destroyed before exit.
class Reaper {
 public:
  Reaper()
      : thread_("reaper", [](std::stop_token stop) {
          while (runtime::sleep_for(kReapInterval, stop) == runtime::SleepResult::Elapsed) reap_adopted();
        }) {}

 private:
  runtime::Thread thread_;
};

}  // namespace

Result<void> become_subreaper() {
  static std::once_flag once;
  static int failure = 0;
  std::call_once(once, [] {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
      failure = errno;
      return;
    }
    // Started with every signal blocked, which it keeps: signals are for
    // the threads that wait for them (the command line's signal watcher);
    // one delivered to the reaper would take its default action on the
    // whole process.
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    static Reaper reaper;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  });
  if (failure != 0) return std::unexpected(sys_error("prctl", failure));
  return {};
}

std::vector<pid_t> adopted_children() {
  std::vector<pid_t> out;
  for_each_adopted([&](pid_t pid, pid_t, const std::set<pid_t>&, bool) { out.push_back(pid); });
  return out;
}

namespace {

// Is an adopted process left that is ours to end?
bool any_ours_adopted() {
  bool any = false;
  for_each_adopted([&](pid_t, pid_t, const std::set<pid_t>&, bool released) { any = any || !released; });
  return any;
}

}  // namespace

void kill_adopted() {
  bool any = false;
  for_each_adopted([&](pid_t pid, pid_t group, const std::set<pid_t>& registered, bool released) {
    if (released) return;
    any = true;
    ::kill(pid, SIGKILL);
    if (group > 1 && !registered.contains(group)) ::killpg(group, SIGKILL);
  });
  if (!any) return;
  // Members of the killed groups that were not our children yet become ours
  // as their parents die; they are in the killed groups too.
  const runtime::Deadline until = runtime::Deadline::after(kKilledReapLimit);
  while (!until.expired()) {
    reap_adopted();
    if (!any_ours_adopted()) return;
    runtime::sleep_for(kKilledReapCheck, {});
  }
}

}  // namespace zr::process
