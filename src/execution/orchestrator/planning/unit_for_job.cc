/*
 * Looks a unit up by slot id, or takes the map's first entry without one; a miss gives nullopt.
 */
#include "execution/orchestrator/planning/unit_for_job.h"

namespace zr::execution::orchestrator::planning {

std::optional<types::UnitInfo> unit_for_job(const UnitInfos& units, const std::optional<std::string>& slot_id) {
  if (slot_id) {
    auto it = units.find(*slot_id);
    if (it == units.end()) return std::nullopt;
    return it->second;
  }
  if (units.empty()) return std::nullopt;
  // Ids sort as text, so of slots "9" and "10" the unit of "10" is taken.
  return units.begin()->second;
}

}  // namespace zr::execution::orchestrator::planning
