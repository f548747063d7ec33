// File: execution/orchestrator/planning/first_plug_setups.h
//
// first_plug_setups() tells, before a run is planned, which plug set-ups
// its first jobs will ask for, so that their plug processes can start
// beside the worker starts. Every job lists every plug of the procedure,
// so the run's first job asks for the all-slots plugs, and each slot's
// first job for that slot's plugs: the all-slots set-up is among the first
// when the procedure has a plug of scope all and the run has a job at
// all; a slot's set-up when the procedure has a plug of scope each and
// the slot has jobs of its own. The slots that begin with the run are all
// of them phase-first, and only the first slot-first (the later ones wait
// until it has finished).
//
// Pure; reads only the procedure's phases and plugs.
//
// Example:
//   FirstPlugSetups first = first_plug_setups(procedure, slots, slot_first);
//   if (first.all_slots) start the all-slots plugs ahead;
//   for (const std::string& slot : first.slots) start that slot's plugs ahead;
#pragma once

#include <span>
#include <string>
#include <vector>

#include "procedure/schema/procedure.h"

namespace zr::execution::orchestrator::planning {

struct FirstPlugSetups {
  bool all_slots = false;          // the all-slots plugs are needed first
  std::vector<std::string> slots;  // the slots whose plugs are, in run order
  bool operator==(const FirstPlugSetups&) const = default;
};

// first_plug_setups()
//
// See the file comment. Nothing when a slot key is blank (such a run does
// not start).
FirstPlugSetups first_plug_setups(const procedure::schema::ProcedureDefinition& procedure,
                                  std::span<const std::string> slots, bool slot_first);

}  // namespace zr::execution::orchestrator::planning
