// File: execution/orchestrator/planning/unit_for_job.h
//
// Which unit under test a job or a slot's report gets from the units the
// run was submitted with: a slot gets its own unit or none, never another
// slot's; a job shared by all slots gets the first unit in slot order (the
// only one in a one-slot run), or none when the run has no units. Pure
// functions.
//
// Example:
//   job.unit_info = unit_for_job(unit_infos, job.slot_id);
#pragma once

#include <map>
#include <optional>
#include <string>

#include "execution/types/unit_info.h"

namespace zr::execution::orchestrator::planning {

// UnitInfos
//
// Slot id to that slot's unit, ordered by slot id.
using UnitInfos = std::map<std::string, types::UnitInfo, std::less<>>;

// unit_for_job()
//
// See the file comment; `slot_id` absent means a shared job.
std::optional<types::UnitInfo> unit_for_job(const UnitInfos& units, const std::optional<std::string>& slot_id);

}  // namespace zr::execution::orchestrator::planning
