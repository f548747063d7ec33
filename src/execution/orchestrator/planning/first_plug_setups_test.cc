/*
 * Checks the planner against a table of small procedures. Two builders make phases and plugs with
 * just the fields the cases vary, plus a Python target. The loop assembles each case into a
 * procedure and compares the whole result, flag and slot list together, through the struct's
 * defaulted equality.
 */
#include "execution/orchestrator/planning/first_plug_setups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr::execution::orchestrator::planning {
namespace {

using procedure::schema::PhaseDefinition;
using procedure::schema::PlugDefinition;
using procedure::schema::ProcedureDefinition;
using procedure::schema::Scope;
using Slots = std::vector<std::string>;

// Without a scope the phase counts as a slot phase in main, which the cases rely on; passing false
// for enabled makes it one that gives no job.
PhaseDefinition phase(std::string key, std::optional<Scope> scope = std::nullopt, bool enabled = true) {
  PhaseDefinition p;
  p.key = key;
  p.name = key;
  p.scope = scope;
  p.enabled = enabled;
  p.python = procedure::schema::PythonSpec{"phases:" + key};
  return p;
}

PlugDefinition plug(std::string key, Scope scope) {
  PlugDefinition p;
  p.key = key;
  p.name = key;
  p.scope = scope;
  p.python = procedure::schema::PythonSpec{"plugs:Plug"};
  return p;
}

TEST(FirstPlugSetups, ByPlugScopesPhasesAndStrategy) {
  struct Case {
    std::string what;
    std::vector<PlugDefinition> plugs;
    std::vector<PhaseDefinition> setup, main;
    Slots slots;
    bool slot_first;
    FirstPlugSetups expected;
  };
  // Two distinct keys let a case tell one slot from all of them, and show the order they come back
  // in.
  const Slots two = {"bay_a", "bay_b"};
  // An expected value of {} means no all-slots set-up and no slots, while {true, {}} means the
  // all-slots set-up alone.
  const std::vector<Case> cases = {
      {"no plugs", {}, {phase("power", Scope::All)}, {phase("m")}, two, false, {}},
      {"both scopes, phase-first: every slot begins at once",
       {plug("psu", Scope::All), plug("dmm", Scope::Each)},
       {phase("power", Scope::All)},
       {phase("m")},
       two,
       false,
       {true, two}},
      {"slot-first: only the first slot begins with the run",
       {plug("psu", Scope::All), plug("dmm", Scope::Each)},
       {},
       {phase("m")},
       two,
       true,
       {true, {"bay_a"}}},
      {"a plug of scope all and only slot phases: the first slot job asks for it",
       {plug("psu", Scope::All)},
       {},
       {phase("m")},
       two,
       false,
       {true, {}}},
      {"only shared phases: no slot asks for its plugs",
       {plug("psu", Scope::All), plug("dmm", Scope::Each)},
       {phase("power", Scope::All)},
       {},
       two,
       false,
       {true, {}}},
      {"no runnable phase: nothing is asked for",
       {plug("psu", Scope::All), plug("dmm", Scope::Each)},
       {phase("power", Scope::All, false)},
       {phase("m", std::nullopt, false)},
       two,
       false,
       {}},
      {"a blank slot key: the run does not start",
       {plug("dmm", Scope::Each)},
       {},
       {phase("m")},
       {"bay_a", " \t"},
       false,
       {}},
  };
  // Each pass builds a fresh procedure, so nothing carries over between cases, and EXPECT_EQ lets
  // the remaining cases run after a mismatch, with the text of the failed one printed.
  for (const Case& c : cases) {
    ProcedureDefinition p;
    p.plugs = c.plugs;
    p.setup = c.setup;
    p.main = c.main;
    EXPECT_EQ(first_plug_setups(p, c.slots, c.slot_first), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zr::execution::orchestrator::planning
