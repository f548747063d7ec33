/*
 * Stands in for the application in tests: emitted events go into a list and sidecar names resolve
 * to real programs. One mutex guards the events, the sidecar map and the forced error, while the
 * two folders are fixed at construction and read without it.
 */
#include "shell/recording_app_handle.h"

#include <fmt/format.h>

#include "doc/json.h"
#include "process/program_path.h"

namespace zr::shell {

// Made absolute once, so a later change of the current directory does not move the folders.
RecordingAppHandle::RecordingAppHandle(std::filesystem::path resource_dir, std::filesystem::path config_dir)
    : resource_dir_(std::filesystem::absolute(resource_dir).lexically_normal()),
      config_dir_(std::filesystem::absolute(config_dir).lexically_normal()) {}

void RecordingAppHandle::map_sidecar(std::string name, std::string program) {
  std::lock_guard lock(mu_);
  sidecars_[std::move(name)] = std::move(program);
}

void RecordingAppHandle::fail_emits(std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  emit_error_ = std::move(error);
}

std::vector<RecordingAppHandle::Event> RecordingAppHandle::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

Result<void> RecordingAppHandle::emit(std::string_view event_name, doc::Node payload) {
  std::string json = doc::write_json(payload);
  std::lock_guard lock(mu_);
  // A forced failure leaves the event list as it was.
  if (emit_error_) return std::unexpected(*emit_error_);
  events_.push_back({std::string(event_name), std::move(json)});
  return {};
}

Result<std::filesystem::path> RecordingAppHandle::resource_path(std::string_view relative) {
  return resolve_inside(resource_dir_, relative);
}

Result<std::filesystem::path> RecordingAppHandle::config_dir() { return config_dir_; }

Result<SidecarCommand> RecordingAppHandle::sidecar(std::string_view program) {
  std::string target;
  {
    // Copies the target out so that the file lookups below run without the lock.
    std::lock_guard lock(mu_);
    auto it = sidecars_.find(program);
    target = it != sidecars_.end() ? it->second : std::string(program);
  }
  if (target.empty()) return std::unexpected(std::string("Sidecar name is empty"));
  // A slash marks a path, which must exist as given; a bare name is looked up on the search path.
  if (target.find('/') != std::string::npos) {
    std::error_code ec;
    if (!std::filesystem::exists(target, ec)) return std::unexpected(fmt::format("Sidecar {}: {} not found", program, target));
    return SidecarCommand(target);
  }
  Result<std::filesystem::path> found = process::find_on_search_path(target);
  if (!found) return std::unexpected(fmt::format("Sidecar {}: {} {}", program, target, found.error()));
  return SidecarCommand(*found);
}

}  // namespace zr::shell
