// File: plugs/guard.h
//
// ResourceGuard ties a job attempt's plug allocations to the life of the
// task that runs the attempt: allocate_with_guard() allocates and hands out
// the guard, and whenever the guard goes away, on whatever path the task
// ends (its result sent, an early error, an exception unwinding, the task
// dropped), every allocation record of that attempt's job id is released,
// the guard's own and any the task made itself under the same id. Nobody
// releases by hand.
//
// The release happens in the destructor, on the thread that drops the
// guard: it takes only the manager's table lock, which is never held while
// anything waits for a plug, so dropping a guard never blocks for long. It
// logs at debug level "Resources released for job {} via Drop", also when
// nothing was left to release.
//
// Ownership: move-only; a moved-from guard releases nothing. The guard
// keeps its manager alive. Thread: may be moved to and dropped on any
// thread.
//
// Example:
//   ResourceGuard guard = TRY(allocate_with_guard(manager, job.id, job.plug_keys));
//   std::jthread task([g = std::move(guard)] { ... run the job ... });  // released when it ends
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/uuid.h"
#include "plugs/manager.h"

namespace zr::plugs {

class ResourceGuard {
 public:
  ResourceGuard(std::shared_ptr<ResourceManager> manager, Uuid job_id);
  ResourceGuard(ResourceGuard&& other) noexcept;
  ResourceGuard& operator=(ResourceGuard&& other) noexcept;
  ~ResourceGuard();
  ResourceGuard(const ResourceGuard&) = delete;
  ResourceGuard& operator=(const ResourceGuard&) = delete;

  const Uuid& job_id() const { return job_id_; }
  bool released() const { return released_; }

 private:
  void release();

  std::shared_ptr<ResourceManager> manager_;
  Uuid job_id_;
  // True once there is nothing (more) to release: after the release, and in
  // a moved-from guard.
  bool released_ = false;
};

// allocate_with_guard()
//
// ResourceManager::allocate_resources() for the job, and the guard that
// gives the allocation back; the allocation's error text unchanged
// ("No available instances of {}"), with no record made.
[[nodiscard]] Result<ResourceGuard> allocate_with_guard(const std::shared_ptr<ResourceManager>& manager,
                                                        const Uuid& job_id,
                                                        const std::vector<std::string>& plug_keys);

}  // namespace zr::plugs
