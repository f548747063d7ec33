/*
 * Chooses one writer, by slot id or else the first in the map, and looks the job up in it; a
 * failed lookup at either step gives an empty list.
 */
#include "execution/orchestrator/completion/attachment_collector.h"

#include <shared_mutex>

namespace zr::execution::orchestrator::completion {

std::vector<std::string> collect_attachments(reports::ReportWriters& writers, const std::optional<std::string>& slot_id,
                                             const Uuid& job_id) {
  std::shared_lock lock(writers.mutex);
  const reports::ReportManager* manager = nullptr;
  if (slot_id) {
    // An unknown slot leaves the manager null; it does not fall back to the first writer.
    auto it = writers.by_slot.find(*slot_id);
    if (it != writers.by_slot.end()) manager = &it->second;
  } else if (!writers.by_slot.empty()) {
    manager = &writers.by_slot.begin()->second;
  }
  if (manager == nullptr) return {};
  auto entry = manager->attachments().find(job_id);
  if (entry == manager->attachments().end()) return {};
  return entry->second;
}

}  // namespace zr::execution::orchestrator::completion
