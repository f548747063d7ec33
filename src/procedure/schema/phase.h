// File: procedure/schema/phase.h
//
// One test step of a procedure: PhaseDefinitionYaml as the file (and the
// front end's JSON) writes it, PhaseDefinition as the model holds it, and
// the enumerations that name the phase lists (PhaseStage) and the stages of
// a run (StageScope).
//
// Reading trims only `name` and `description` (a description that is then
// empty is absent); `key`, `python`, `result` and the `depends_on` entries
// are kept exactly as written. The model always has a `key`: a missing one
// is derived from the name, and to_yaml() leaves it out again when it still
// equals the derived one. A phase may name `python`, `executable`, both or
// neither; that choice is the strict loader's to check, not the field
// rules'. Plain values; pure functions, safe on any thread.
//
// Example:
//   PhaseDefinition p = PhaseDefinition::from(TRY(PhaseDefinitionYaml::read(c, node)));
//   if (p.is_runnable()) plan.add(p.key, stage_scope_of(PhaseStage::Main, p.scope));
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/described.h"
#include "doc/node.h"
#include "procedure/schema/field_rules.h"
#include "procedure/schema/measurement.h"
#include "procedure/schema/phase_actions.h"
#include "procedure/schema/python_spec.h"
#include "procedure/schema/scope.h"
#include "procedure/schema/ui.h"
#include "serde/decode.h"

namespace zr::procedure::schema {

// PhaseStage
//
// The three phase lists of a procedure, written "setup", "main",
// "teardown". Used by the front-end contract; no record here holds one.
enum class PhaseStage : uint8_t { Setup, Main, Teardown };

inline constexpr std::array<std::string_view, 3> kPhaseStageNames = {"setup", "main", "teardown"};

std::string_view to_string(PhaseStage stage);

// StageScope
//
// The five stages of a run, in the order one slot passes through them, and
// written by their member names ("SetupAll", ...). Written only, never read.
enum class StageScope : uint8_t { SetupAll, SetupEach, Main, TeardownEach, TeardownAll };

inline constexpr std::array<std::string_view, 5> kStageScopeNames = {
    "SetupAll", "SetupEach", "Main", "TeardownEach", "TeardownAll"};

std::string_view to_string(StageScope stage_scope);

// stage_scope_of()
//
// The stage a phase of list `stage` belongs to: every `main` phase is Main;
// a `setup` or `teardown` phase is its list's All stage with scope "all"
// and its Each stage otherwise (an absent scope counts as "each").
StageScope stage_scope_of(PhaseStage stage, std::optional<Scope> scope);

// PhaseDefinitionMembers
//
// The members both shapes of a phase share, in the order they are read and
// written: the file shape's `key` is optional and its measurements and
// retry are as read; the model's are converted.
template <class Key, class Measurement, class Retry>
struct PhaseDefinitionMembers {
  Key key;
  std::string name;
  std::optional<Scope> scope;
  std::optional<PythonSpec> python;
  std::optional<ExecutableConfig> executable;
  std::optional<std::string> description;
  std::vector<Measurement> measurements;
  std::optional<UIConfig> ui;
  bool enabled = true;
  std::optional<std::string> result;
  std::vector<std::string> depends_on;
  std::optional<uint64_t> timeout;  // milliseconds
  std::optional<Retry> retry;
  std::optional<ThenConfig> then;

  bool operator==(const PhaseDefinitionMembers&) const = default;
};

// PhaseDefinitionYaml
//
// One phase as read from the file or from JSON, fields in the order they
// are read and written. `enabled` defaults to true; the lists default to
// empty and refuse null. Undeclared keys are skipped and lost on writing.
struct PhaseDefinitionYaml : PhaseDefinitionMembers<std::optional<std::string>, MeasurementSpecYaml, RetryConfigYaml> {
  // "struct PhaseDefinitionYaml" in type errors; an empty YAML value reads
  // as a mapping without keys and so fails on the missing `name`.
  static serde::DResult<PhaseDefinitionYaml> read(serde::Ctx& c, const doc::Node& n);
  // Writes the present keys only; `enabled` only when false, the lists only
  // when not empty, durations as duration texts.
  doc::Node to_yaml_node() const;

  bool operator==(const PhaseDefinitionYaml&) const = default;
};

// PhaseDefinition
//
// The model of one phase: the file shape with `key` always set and the
// measurements converted. Owned by its procedure; a copy is a deep copy.
struct PhaseDefinition : PhaseDefinitionMembers<std::string, MeasurementSpec, RetryConfig> {
  // A given key is kept as is, even empty; a missing one is
  // to_python_identifier(name).
  static PhaseDefinition from(PhaseDefinitionYaml y);
  // Leaves `key` out when it equals to_python_identifier(name).
  PhaseDefinitionYaml to_yaml() const;
  // The YAML keys and omissions, but `key` always, durations in milliseconds.
  doc::Node to_json() const;
  static serde::DResult<PhaseDefinition> read_json(serde::Ctx& c, const doc::Node& n);

  // Every rule of the phase and of the records it holds, all failures
  // collected. Does not relate `python` to `executable`, nor `depends_on`
  // to other phases.
  FieldRuleErrors validate() const;

  // is_runnable()
  //
  // True when the phase takes part in runs: `enabled` and a `result` other
  // than exactly "skip" ("Skip" and " skip" do not count).
  bool is_runnable() const;

  bool operator==(const PhaseDefinition&) const = default;
};

// get_flat_phases()
//
// Copies of the phases of `setup`, `main` and `teardown`, in that order,
// with unique keys and every absent scope set to "each". A key already
// used by an earlier phase becomes "{key}-{n}" with the smallest n from 1
// that is still free (a, a, a -> a, a-1, a-2; a, a, a-1 -> a, a-1, a-1-1);
// later phases reserve nothing. The inputs are not changed.
std::vector<PhaseDefinition> get_flat_phases(const std::vector<PhaseDefinition>& setup,
                                             const std::vector<PhaseDefinition>& main,
                                             const std::vector<PhaseDefinition>& teardown);

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const PhaseStage*);
const contract::TypeDesc& describe(const StageScope*);
const contract::TypeDesc& describe(const PhaseDefinition*);

}  // namespace zr::procedure::schema
