#include "process/group_registry.h"

#include <signal.h>

#include <cerrno>

#include <algorithm>
#include <mutex>
#include <set>

namespace zr::process {
namespace {

struct Registry {
  std::mutex mu;
  std::set<pid_t> groups;
  std::set<pid_t> released;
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

void release_group(pid_t pgid) {
  if (pgid <= 1) return;
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  // Marks of groups with no process left, whose leader is gone too (one
  // may not have made its group yet): their ids may be handed out again.
  auto gone = [](pid_t id, bool group) { return (group ? ::killpg(id, 0) : ::kill(id, 0)) != 0 && errno == ESRCH; };
  std::erase_if(r.released, [&](pid_t g) { return gone(g, true) && gone(g, false); });
  r.released.insert(pgid);
}

bool is_released_group(pid_t pgid) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return r.released.contains(pgid);
}

namespace detail {

pid_t fork_registered(FunctionRef<pid_t()> do_fork) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  const pid_t pid = do_fork();
  if (pid > 0) r.groups.insert(pid);
  return pid;
}

void with_registered_groups(FunctionRef<void(const std::set<pid_t>& registered, const std::set<pid_t>& released)> fn) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  fn(r.groups, r.released);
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
