#include "execution/orchestrator/stats/final_attempts.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace zr::execution::orchestrator::stats {
namespace {

using job::JobResult;
using job::PhaseResult;
using procedure::schema::PhaseNextAction;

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

bool timed_out(const JobResult& r) { return r.timed_out_after.has_value(); }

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

job::Outcome verdict(std::span<const JobResult* const> attempts, const std::optional<std::string>& run_error,
                     bool stopping) {
  auto any = [&](auto pred) {
    return std::any_of(attempts.begin(), attempts.end(), [&](const JobResult* r) { return pred(*r); });
  };
  if (run_error || any([](const JobResult& r) { return r.error.has_value(); })) return job::Outcome::Error;
  if (stopping) return job::Outcome::Stop;
  if (any([](const JobResult& r) {
        if (r.next_action) return *r.next_action == PhaseNextAction::Stop;
        return timed_out(r) || r.phase_result == PhaseResult::Stop;
      })) {
    return job::Outcome::Stop;
  }
  if (any(timed_out)) return job::Outcome::Timeout;
  if (any([](const JobResult& r) {
        return r.phase_result == PhaseResult::Stop || r.phase_result == PhaseResult::Fail ||
               r.outcome == job::Outcome::Fail;
      })) {
    return job::Outcome::Fail;
  }
  // A job the run cancelled before it ran leaves its slot untested; a
  // phase that returned SKIP itself does not.
  if (any([](const JobResult& r) { return r.cancelled_by_run; })) return job::Outcome::Stop;
  return job::Outcome::Pass;
}

}  // namespace zr::execution::orchestrator::stats
