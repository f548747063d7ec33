// File: execution/reports/unit_merge.h
//
// The unit under test as a slot's phases left it, for the report's "unit".
// Each phase may return unit data; only what a phase changed relative to
// what its job was given counts, so a later phase that merely passes a field
// through unchanged never undoes an earlier phase's change.
//
//   1. Per phase key, over the attempts of the slot's own jobs that returned
//      unit data (shared jobs never change a slot's unit): the latest attempt
//      (highest retry count, a tie going to the one met later) and the first
//      baseline (the unit the lowest-numbered attempt started with, a tie
//      going to the later one; possibly none).
//   2. The latest attempts in procedure order (phase_numbers; keys the
//      procedure lacks come after), equal numbers by start time.
//   3. Each is merged into the slot's unit by merge_unit_update with the
//      first baseline as base, else the attempt's own starting unit.
//
// Pure functions over the caller's data; safe on any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "execution/reports/report_attempt.h"
#include "execution/types/unit_info.h"
#include "procedure/schema/procedure.h"

namespace zr::execution::reports {

// PhaseNumbers
//
// Phase key to its position in the procedure: setup, then main, then
// teardown phases, each in file order, counted from 0; a key that occurs
// twice keeps its later position.
using PhaseNumbers = std::map<std::string, size_t, std::less<>>;

// phase_numbers()
//
// The numbering of `procedure`'s phases; empty without a procedure.
PhaseNumbers phase_numbers(const procedure::schema::ProcedureDefinition* procedure);

// merge_unit_update()
//
// Merges one phase's returned unit into `merged`. Absent `merged` becomes a
// copy of `update`. Otherwise `status` is always taken; each of the four
// numbers is taken when `update` has one that `base` (what the job was
// given; null for none) lacks or holds differently; every sub-unit entry of
// `update` that `base` lacks or maps differently is put in, replacing an
// entry of the same label (no sub-units stays none when nothing changed).
void merge_unit_update(std::optional<types::UnitInfo>& merged, const types::UnitInfo& update,
                       const types::UnitInfo* base);

// merge_slot_unit()
//
// The slot's unit after its phases, starting from `slot_unit` (the unit
// the slot's report was started with), by steps 1-3 of the file comment.
std::optional<types::UnitInfo> merge_slot_unit(const std::optional<types::UnitInfo>& slot_unit,
                                               std::span<const ReportAttempt> attempts,
                                               const PhaseNumbers& numbers);

}  // namespace zr::execution::reports
