/*
 * Gives a job's allocations back when the guard goes away. The released_ flag and the manager
 * pointer together decide whether release() acts, and a move hands that duty to the target.
 */
#include "plugs/guard.h"

#include <utility>

#include "core/log.h"
#include "plugs/log_targets.h"

namespace zr::plugs {

ResourceGuard::ResourceGuard(std::shared_ptr<ResourceManager> manager, Uuid job_id)
    : manager_(std::move(manager)), job_id_(job_id) {}

ResourceGuard::ResourceGuard(ResourceGuard&& other) noexcept
    : manager_(std::move(other.manager_)), job_id_(other.job_id_), released_(std::exchange(other.released_, true)) {}

// Guards against self-assignment, which would otherwise release a job still in use.
ResourceGuard& ResourceGuard::operator=(ResourceGuard&& other) noexcept {
  if (this != &other) {
    // Must run before the overwrite, while this guard still knows its old manager and job id.
    release();
    manager_ = std::move(other.manager_);
    job_id_ = other.job_id_;
    released_ = std::exchange(other.released_, true);
  }
  return *this;
}

ResourceGuard::~ResourceGuard() { release(); }

void ResourceGuard::release() {
  // Without a manager nothing happens, and released_ stays as it was.
  if (released_ || !manager_) return;
  released_ = true;
  (void)manager_->release_all_resources(job_id_);
  ZR_LOG(Debug, kGuardTarget, "Resources released for job {} via Drop", job_id_.to_string());
}

Result<ResourceGuard> allocate_with_guard(const std::shared_ptr<ResourceManager>& manager, const Uuid& job_id,
                                          const std::vector<std::string>& plug_keys) {
  (void)TRY(manager->allocate_resources(job_id, plug_keys));
  return ResourceGuard(manager, job_id);
}

}  // namespace zr::plugs
