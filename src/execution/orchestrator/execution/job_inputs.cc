/*
 * Works out what a new job inherits from earlier attempts by reducing a list of attempt records to
 * one choice per phase key. The list comes from a pass over the job records or from the run index,
 * and its pointers stay inside the run state. For the unit, a starting unit is chosen first and
 * the latest returned unit of each key is then folded into it by start time. For the texts, the
 * latest attempt per key is chosen first and only those are rendered, through a mutex-guarded
 * cache when the caller passes one.
 */
#include "execution/orchestrator/execution/job_inputs.h"

#include <mutex>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <utility>

#include "execution/job/result_context.h"
#include "execution/reports/unit_merge.h"

namespace zr::execution::orchestrator::execution {
namespace {

using types::UnitInfo;

// The latest attempt and the first input of one phase key.
struct PhaseUnits {
  // The first record met for a key sets both pointers, so neither is null by the time the keys are
  // sorted.
  const job::JobResult* latest = nullptr;
  const job::JobResult* first = nullptr;
};

}  // namespace

std::vector<AttemptRecord> walk_attempts(const state::OrchestratorState& state) {
  std::vector<AttemptRecord> walk;
  walk.reserve(state.job_info.size());
  for (const auto& [id, info] : state.job_info) {
    auto it = state.results.find(id);
    walk.push_back({&info, it == state.results.end() ? nullptr : &it->second, &id});
  }
  return walk;
}

std::vector<AttemptRecord> unit_walk(const state::OrchestratorState& state, const state::RunIndex& index,
                                     const std::optional<std::string>& slot_id) {
  std::vector<AttemptRecord> walk;
  if (!slot_id) return walk;
  auto record = [&](const Uuid& id) {
    auto info = state.job_info.find(id);
    auto result = state.results.find(id);
    // An id missing from either map is passed over, so every record of this walk has a result,
    // unlike those of walk_attempts().
    if (info != state.job_info.end() && result != state.results.end())
      walk.push_back({&info->second, &result->second, &info->first});
  };
  for (const state::RunIndex::UnitAttempts& a : index.unit_attempts(*slot_id)) {
    record(a.first);
    // A key tried once has the same id for both and is recorded once.
    if (a.latest != a.first) record(a.latest);
  }
  return walk;
}

std::optional<UnitInfo> base_unit_info(const planning::UnitInfos& units, const std::optional<std::string>& slot_id) {
  if (units.empty()) return std::nullopt;
  // A slot without a unit gets none: never another slot's.
  if (slot_id) {
    auto it = units.find(*slot_id);
    if (it == units.end()) return std::nullopt;
    return it->second;
  }
  return units.begin()->second;
}

std::optional<UnitInfo> launch_unit_info(std::optional<UnitInfo> base, const std::optional<std::string>& slot_id,
                                         std::span<const AttemptRecord> walk) {
  if (!slot_id) return base;
  // Keys in first-met order, so that the stable sort below falls back on
  // the walk for equal start times.
  std::vector<std::string_view> keys;
  std::map<std::string_view, PhaseUnits> by_key;
  for (const AttemptRecord& a : walk) {
    if (!a.info || !a.result || !a.info->slot_id || *a.info->slot_id != *slot_id || !a.result->unit_update) continue;
    auto [it, inserted] = by_key.try_emplace(a.info->phase_key);
    PhaseUnits& p = it->second;
    if (inserted) keys.push_back(a.info->phase_key);
    // With retries met as 0, 2, 1, latest ends at 2 and first at 0.
    if (!p.latest || a.result->retry_count >= p.latest->retry_count) p.latest = a.result;
    if (!p.first || a.result->retry_count <= p.first->retry_count) p.first = a.result;
  }
  std::vector<const PhaseUnits*> order;
  order.reserve(keys.size());
  // Map nodes do not move, so these pointers stay valid while by_key lives.
  for (std::string_view k : keys) order.push_back(&by_key[k]);
  std::stable_sort(order.begin(), order.end(), [](const PhaseUnits* a, const PhaseUnits* b) {
    return a->latest->started_at < b->latest->started_at;
  });

  std::optional<UnitInfo> merged = std::move(base);
  for (const PhaseUnits* p : order) {
    const UnitInfo* compare = p->first->unit_info ? &*p->first->unit_info
                              : p->latest->unit_info ? &*p->latest->unit_info
                                                     : nullptr;
    reports::merge_unit_update(merged, *p->latest->unit_update, compare);
  }
  return merged;
}

std::string previous_result_context(const job::JobResult& result) { return job::result_context(result); }

std::map<std::string, std::string> previous_results_for(const std::optional<std::string>& slot_id,
                                                        std::span<const AttemptRecord> walk,
                                                        state::ResultTexts* texts) {
  // The latest attempt of each phase key first; only those get a text.
  std::map<std::string, const AttemptRecord*> latest;
  for (const AttemptRecord& a : walk) {
    if (!a.info || !a.result) continue;
    // Shared records pass for every job; for a shared job the absent slot_id differs from any
    // named slot, so only shared records remain.
    if (a.info->slot_id && a.info->slot_id != slot_id) continue;
    // A new key starts as null, which the next check takes as nothing kept yet.
    const AttemptRecord*& kept = latest[a.info->phase_key];
    if (kept && a.result->retry_count < kept->result->retry_count) continue;
    kept = &a;
  }
  std::map<std::string, std::string> out;
  std::unique_lock<std::mutex> lock;
  // Held through the whole loop, so concurrent launches using the same cache make each text once.
  if (texts) lock = std::unique_lock(texts->mutex);
  for (const auto& [key, a] : latest) {
    if (texts && a->job_id) {
      auto [it, inserted] = texts->by_job.try_emplace(*a->job_id);
      if (inserted) it->second = previous_result_context(*a->result);
      // latest is walked in key order, so the end is the right hint.
      out.emplace_hint(out.end(), key, it->second);
    } else {
      out.emplace_hint(out.end(), key, previous_result_context(*a->result));
    }
  }
  return out;
}

}  // namespace zr::execution::orchestrator::execution
