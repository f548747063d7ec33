/*
 * Keeps a running digest of the stored results: the latest attempt per phase, the context text,
 * the stop demands, the failure count and the unit attempts. stored() folds in one new result at a
 * time. When the result map has changed in a way it cannot follow, the index turns stale,
 * in_step() returns false, and rebuild() recomputes everything from the two maps. Both paths place
 * results through take_in(), which feeds one shared view and one view per slot.
 */
#include "execution/state/run_index.h"

#include <utility>

#include "execution/job/result_context.h"

namespace zr::execution::state {

using procedure::schema::PhaseNextAction;

// An explicit next_action overrides the rest: a timed-out result whose action is not Stop demands
// no stop, yet counts_as_failed() still counts it.
bool demands_stop(const job::JobResult& r) {
  if (r.next_action) return *r.next_action == PhaseNextAction::Stop;
  return r.error || r.timed_out_after || r.phase_result == job::PhaseResult::Stop;
}

bool counts_as_failed(const job::JobResult& r) {
  return r.error || r.timed_out_after || r.phase_result == job::PhaseResult::Stop ||
         r.phase_result == job::PhaseResult::Fail;
}

void RunIndex::stored(const Uuid& id, const job::JobResult& result, const JobInfo* info, size_t results_before,
                      size_t results_after) {
  // A result written around stored(), or one stored again (which may take
  // back an earlier pick), leaves the index to a rebuild.
  if (results_before != results_seen_ || results_after == results_before) stale_ = true;
  // Updated even when stale. Sizes going from 6 to 6 mean an overwrite; 6 seen last time but 7
  // before this result means an entry was added elsewhere.
  results_seen_ = results_after;
  if (stale_) return;
  if (demands_stop(result)) stop_demands_.insert(id);
  if (counts_as_failed(result)) ++failed_;
  // Without a JobInfo the phase and slot are unknown. The id is remembered so that in_step() fails
  // once its info turns up.
  if (info == nullptr) {
    unplaced_.insert(id);
    return;
  }
  take_in(id, result, *info);
}

bool RunIndex::in_step(const std::unordered_map<Uuid, job::JobResult>& results,
                       const std::unordered_map<Uuid, JobInfo>& job_info) const {
  if (stale_ || results.size() != results_seen_) return false;
  for (const Uuid& id : unplaced_)
    if (job_info.contains(id)) return false;
  return true;
}

void RunIndex::rebuild(const std::unordered_map<Uuid, job::JobResult>& results,
                       const std::unordered_map<Uuid, JobInfo>& job_info) {
  shared_ = View{};
  slots_.clear();
  units_.clear();
  stop_demands_.clear();
  failed_ = 0;
  unplaced_.clear();
  // The map's order is arbitrary, which is harmless for picking the latest attempt because retry
  // counts decide, not arrival.
  for (const auto& [id, info] : job_info) {
    auto it = results.find(id);
    if (it != results.end()) take_in(id, it->second, info);
  }
  for (const auto& [id, r] : results) {
    if (demands_stop(r)) stop_demands_.insert(id);
    if (counts_as_failed(r)) ++failed_;
    if (!job_info.contains(id)) unplaced_.insert(id);
  }
  results_seen_ = results.size();
  stale_ = false;
}

void RunIndex::apply(View& view, const std::string& phase_key, const Uuid& id, uint64_t retry_count,
                     const std::string& text) {
  auto [it, inserted] = view.latest.try_emplace(phase_key, Kept{id, retry_count});
  if (!inserted) {
    // A late result of an older attempt is dropped: with count 2 kept, a result with count 1
    // changes neither `latest` nor the log.
    if (retry_count < it->second.retry_count) return;
    it->second = Kept{id, retry_count};
  }
  view.log->append(phase_key, text);
}

RunIndex::View& RunIndex::slot_view(const std::string& slot_id) {
  auto [it, inserted] = slots_.try_emplace(slot_id);
  if (inserted) {
    View& view = it->second;
    // A new slot view starts with the shared results so far; take_in() passes later ones on to
    // every existing view.
    view.latest = shared_.latest;
    for (auto& [key, text] : shared_.log->whole(shared_.log->generation()))
      view.log->append(std::move(key), std::move(text));
  }
  return it->second;
}

void RunIndex::take_in(const Uuid& id, const job::JobResult& result, const JobInfo& info) {
  const std::string text = job::result_context(result);
  if (!info.slot_id) {
    // A shared job's result is seen by the shared jobs and by every slot.
    apply(shared_, info.phase_key, id, result.retry_count, text);
    for (auto& [slot, view] : slots_) apply(view, info.phase_key, id, result.retry_count, text);
    return;
  }
  apply(slot_view(*info.slot_id), info.phase_key, id, result.retry_count, text);
  if (!result.unit_update) return;
  SlotUnits& units = units_[*info.slot_id];
  auto [it, inserted] = units.by_key.try_emplace(info.phase_key, UnitAttempts{id, result.retry_count, id,
                                                                              result.retry_count});
  if (inserted) {
    units.order.push_back(info.phase_key);
    return;
  }
  // Attempts may arrive in any order. For counts 1, 0, 2 the entry starts as 1/1, then `first`
  // becomes 0 and `latest` becomes 2.
  UnitAttempts& a = it->second;
  if (result.retry_count >= a.latest_count) a.latest = id, a.latest_count = result.retry_count;
  if (result.retry_count <= a.first_count) a.first = id, a.first_count = result.retry_count;
}

job::PreviousResults RunIndex::previous_results(const std::optional<std::string>& slot_id) {
  // Asking for a slot not seen before creates its view, so this method cannot be const.
  const View& view = slot_id ? slot_view(*slot_id) : shared_;
  return job::PreviousResults::at(view.log, view.log->generation());
}

std::vector<RunIndex::UnitAttempts> RunIndex::unit_attempts(const std::string& slot_id) const {
  std::vector<UnitAttempts> out;
  auto it = units_.find(slot_id);
  if (it == units_.end()) return out;
  out.reserve(it->second.order.size());
  // at() always finds the key, since take_in() adds it to `order` and `by_key` together.
  for (const std::string& key : it->second.order) out.push_back(it->second.by_key.at(key));
  return out;
}

}  // namespace zr::execution::state
