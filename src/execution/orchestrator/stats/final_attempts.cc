#include "execution/orchestrator/stats/final_attempts.h"

#include <functional>
#include <utility>

namespace zr::execution::orchestrator::stats {
namespace {

using job::JobResult;

struct PhaseInstanceKeyHash {
  size_t operator()(const PhaseInstanceKey& k) const {
    size_t h = std::hash<std::string>{}(k.phase_key);
    size_t s = k.slot_id ? std::hash<std::string>{}(*k.slot_id) ^ 0x9e3779b97f4a7c15ULL : 0;
    return h ^ (s + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// The latest attempt seen per phase instance: a later retry count replaces
// the stored one, an equal or lower one does not.
class FinalAttempts {
 public:
  void offer(PhaseInstanceKey key, const JobResult& result) {
    auto [it, inserted] = by_key_.try_emplace(std::move(key), &result);
    if (!inserted && result.retry_count > it->second->retry_count) it->second = &result;
  }

  void append_to(std::vector<const JobResult*>& out) const {
    out.reserve(out.size() + by_key_.size());
    for (const auto& [key, result] : by_key_) out.push_back(result);
  }

 private:
  std::unordered_map<PhaseInstanceKey, const JobResult*, PhaseInstanceKeyHash> by_key_;
};

}  // namespace

std::vector<const JobResult*> get_final_attempts(const Results& results, const JobInfos& job_info) {
  FinalAttempts finals;
  for (const auto& [job_id, result] : results) {
    auto info = job_info.find(job_id);
    if (info == job_info.end()) continue;
    finals.offer(PhaseInstanceKey{info->second.phase_key, info->second.slot_id}, result);
  }
  std::vector<const JobResult*> out;
  finals.append_to(out);
  return out;
}

std::vector<const JobResult*> get_final_attempts_for_slot(const Results& results, const JobInfos& job_info,
                                                          const JobSlots& job_slots, std::string_view slot_id) {
  // The slot's own phases are keyed by phase key alone; the shared set-up
  // phases in a map of their own, so a shared key never shadows a slot's.
  FinalAttempts own;
  FinalAttempts shared_setup;
  for (const auto& [job_id, result] : results) {
    auto info = job_info.find(job_id);
    if (info == job_info.end()) continue;
    auto slot = job_slots.find(job_id);
    if (slot != job_slots.end()) {
      if (slot->second == slot_id) own.offer(PhaseInstanceKey{info->second.phase_key, std::nullopt}, result);
      continue;
    }
    if (!info->second.slot_id && info->second.stage_scope == procedure::schema::StageScope::SetupAll) {
      shared_setup.offer(PhaseInstanceKey{info->second.phase_key, std::nullopt}, result);
    }
  }
  std::vector<const JobResult*> out;
  own.append_to(out);
  shared_setup.append_to(out);
  return out;
}

}  // namespace zr::execution::orchestrator::stats
