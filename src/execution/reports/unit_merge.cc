/*
 * Folds the unit data that a slot's phases returned into one unit. Attempts are first reduced to a
 * latest and a first one per phase key, then put in order, then applied one after another, so a
 * later step overwrites what an earlier one set. The intermediate records hold pointers and string
 * views into the caller's attempts and copy nothing, so that data must stay in place during the
 * call.
 */
#include "execution/reports/unit_merge.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <vector>

namespace zr::execution::reports {
namespace {

using types::UnitInfo;

// An absent update never clears a value. With base "P1", an update of "P1" leaves `merged` alone
// even if an earlier phase made it "P2". A null `base` means there is nothing to compare with, so
// a present update is taken.
void take_changed(std::optional<std::string>& merged, const std::optional<std::string>& update,
                  const std::optional<std::string>* base) {
  if (!update) return;
  if (base && *base == update) return;
  merged = update;
}

// The latest attempt and the first baseline of one phase key.
struct PhaseUnits {
  const ReportAttempt* latest = nullptr;
  const ReportAttempt* first = nullptr;
};

}  // namespace

PhaseNumbers phase_numbers(const procedure::schema::ProcedureDefinition* procedure) {
  PhaseNumbers out;
  if (!procedure) return out;
  size_t next = 0;
  // The counter also advances for a repeated key, so keys a, b, a, c give a=2, b=1, c=3.
  for (const auto* list : {&procedure->setup, &procedure->main, &procedure->teardown})
    for (const auto& phase : *list) out.insert_or_assign(phase.key, next++);
  return out;
}

void merge_unit_update(std::optional<UnitInfo>& merged, const UnitInfo& update, const UnitInfo* base) {
  if (!merged) {
    merged = update;
    return;
  }
  // Status skips the comparison with `base`, so a phase that changed nothing else still sets it.
  merged->status = update.status;
  take_changed(merged->serial_number, update.serial_number, base ? &base->serial_number : nullptr);
  take_changed(merged->part_number, update.part_number, base ? &base->part_number : nullptr);
  take_changed(merged->revision_number, update.revision_number, base ? &base->revision_number : nullptr);
  take_changed(merged->batch_number, update.batch_number, base ? &base->batch_number : nullptr);
  if (!update.sub_units) return;
  const auto* base_subs = base && base->sub_units ? &*base->sub_units : nullptr;
  // Entries are added or replaced, never removed: a label missing from `update` keeps its value in
  // `merged`.
  for (const auto& [label, serial] : *update.sub_units) {
    if (base_subs) {
      auto it = base_subs->find(label);
      if (it != base_subs->end() && it->second == serial) continue;
    }
    if (!merged->sub_units) merged->sub_units.emplace();
    (*merged->sub_units)[label] = serial;
  }
}

std::optional<UnitInfo> merge_slot_unit(const std::optional<UnitInfo>& slot_unit,
                                        std::span<const ReportAttempt> attempts, const PhaseNumbers& numbers) {
  std::map<std::string_view, PhaseUnits> by_key;
  for (const ReportAttempt& a : attempts) {
    // This filter is what allows the last loop to dereference unit_update unchecked. `result`
    // itself must not be null.
    if (!a.result->unit_update || !a.job || !a.job->slot_id) continue;
    PhaseUnits& p = by_key[a.job->phase_key];
    if (!p.latest || a.result->retry_count >= p.latest->result->retry_count) p.latest = &a;
    if (!p.first || a.result->retry_count <= p.first->result->retry_count) p.first = &a;
  }

  struct Step {
    size_t number;
    const PhaseUnits* units;
  };
  std::vector<Step> steps;
  steps.reserve(by_key.size());
  for (const auto& [key, units] : by_key) {
    auto it = numbers.find(key);
    steps.push_back({it == numbers.end() ? std::numeric_limits<size_t>::max() : it->second, &units});
  }
  // Steps equal in both number and start time stay in key order, because the map was walked in
  // that order and the sort is stable.
  std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
    if (a.number != b.number) return a.number < b.number;
    return a.units->latest->result->started_at < b.units->latest->result->started_at;
  });

  std::optional<UnitInfo> merged = slot_unit;
  for (const Step& s : steps) {
    const job::JobResult& latest = *s.units->latest->result;
    const auto& baseline = s.units->first->result->unit_info;
    // Comparing with the first attempt's start keeps a change that a retry merely passes on:
    // started with SN1, retried with SN2 and returning SN2, the phase still counts as having set
    // SN2.
    const UnitInfo* base = baseline ? &*baseline : latest.unit_info ? &*latest.unit_info : nullptr;
    merge_unit_update(merged, *latest.unit_update, base);
  }
  return merged;
}

}  // namespace zr::execution::reports
