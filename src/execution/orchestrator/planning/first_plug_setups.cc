/*
 * Reduces the procedure to four flags, two for the scopes of its plugs and two for the jobs its
 * phases give, and pairs them: all-slots plugs need a job of either kind, per-slot plugs need a
 * slot job.
 */
#include "execution/orchestrator/planning/first_plug_setups.h"

#include <algorithm>

#include "core/unicode.h"
#include "execution/orchestrator/planning/phase_list.h"
#include "execution/orchestrator/planning/run_plan.h"

namespace zr::execution::orchestrator::planning {

FirstPlugSetups first_plug_setups(const procedure::schema::ProcedureDefinition& procedure,
                                  std::span<const std::string> slots, bool slot_first) {
  if (std::any_of(slots.begin(), slots.end(), [](const std::string& key) { return unicode::trim(key).empty(); }))
    return {};
  bool all_plug = false;
  bool each_plug = false;
  // The conditional picks which flag to set; flags only go from false to true, so the map's order
  // doesn't matter.
  for (const auto& [key, each] : plug_scope_map(procedure)) (each ? each_plug : all_plug) = true;

  bool any_job = false;
  bool slot_job = false;
  for (const ListedPhase& listed : phase_list(procedure)) {
    // Skipped before either flag is set, so a procedure with only such phases asks for no plugs.
    if (!listed.phase->is_runnable()) continue;
    any_job = true;
    slot_job = slot_job || !is_shared_stage(listed.stage_scope);
  }

  FirstPlugSetups first;
  first.all_slots = all_plug && any_job;
  if (each_plug && slot_job) {
    const size_t starting = slot_first ? 1 : slots.size();
    first.slots.assign(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(starting));
  }
  return first;
}

}  // namespace zr::execution::orchestrator::planning
