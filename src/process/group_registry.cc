#include "process/group_registry.h"

#include <signal.h>

#include <algorithm>
#include <mutex>
#include <set>

namespace zr::process {
namespace {

struct Registry {
  std::mutex mu;
  std::set<pid_t> groups;
};

// Never destroyed: a Child may be reaped during static destruction.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

void kill_all_registered_groups() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (pid_t pgid : r.groups) {
    if (pgid > 1) ::killpg(pgid, SIGKILL);
  }
}

std::vector<pid_t> registered_groups() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return {r.groups.begin(), r.groups.end()};
}

namespace detail {

pid_t fork_registered(FunctionRef<pid_t()> do_fork) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  const pid_t pid = do_fork();
  if (pid > 0) r.groups.insert(pid);
  return pid;
}

void with_registered_groups(FunctionRef<void(const std::set<pid_t>&)> fn) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  fn(r.groups);
}

bool reap_registered(pid_t pgid, FunctionRef<bool()> reap) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (!reap()) return false;
  r.groups.erase(pgid);
  return true;
}

}  // namespace detail
}  // namespace zr::process
