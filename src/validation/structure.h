// File: validation/structure.h
//
// validate_structure(): the faults of a read procedure that its readers let
// through, as located findings, in this order: duplicate phase keys (the
// three sections share one key space), duplicate plug keys, duplicate
// measurement keys within a phase, y-axis entries without key or legend,
// component width/aspect/fit values, axis validators other than == and !=,
// dependencies on missing phase keys, and the first dependency cycle.
// Never fails, never changes the procedure; disabled phases count.
//
// Placement: a finding stands at its phase's location (by name), a plug
// finding at its plug's; a duplicate is marked where it repeats, with
// "Also defined here" at the first occurrence. A thing the location map
// cannot find is placed at line 1, column 1, length 1, so no fault is lost.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "procedure/schema/procedure.h"
#include "validation/location_map.h"
#include "validation/types.h"

namespace zr::validation {

std::vector<ValidationDiagnostic> validate_structure(const procedure::schema::ProcedureDefinition& procedure,
                                                     const YamlLocationMap& locations);

using DependencyMap = std::unordered_map<std::string, std::vector<std::string>>;

// dfs_detect_cycle()
//
// A depth-first search from `start` over `deps` (a key without an entry has
// no dependencies), visiting dependencies in list order and skipping keys
// in `visited`: the first cycle met, as the keys of the search path from
// the repeated key on, followed by that key again ("a", "b", "a"). Iterative,
// so a chain of any length is searched without deep recursion. Without a
// cycle, `path_set` and `path` are left as they were found; with one they
// hold the search path at the moment it was met. `visited` keeps every key
// seen.
std::optional<std::vector<std::string>> dfs_detect_cycle(const std::string& start, const DependencyMap& deps,
                                                         std::unordered_set<std::string>& visited,
                                                         std::unordered_set<std::string>& path_set,
                                                         std::vector<std::string>& path);

// The location a finding takes when the map has none: line 1, column 1,
// one byte.
inline constexpr Location kUnlocated{1, 1, 1};

// finding_at()
//
// ValidationDiagnostic::error() at `at`.
ValidationDiagnostic finding_at(std::string code, std::string message, const Location& at);

}  // namespace zr::validation
