// File: procedure/schema/execution.h
//
// The `execution` section of a procedure: the order of work across slots,
// the number of worker processes, what the run does after the first failed
// phase, and the test slots. ExecutionConfig is both the file shape and the
// model; a slot is read as SlotConfigRaw and converted to SlotConfig on the
// spot (YAML and JSON alike), deriving a missing key and warning about a
// written key that is not a Python identifier.
//
// Defaults apply only inside a present section: a procedure without
// `execution` has no ExecutionConfig, and the run paths choose for
// themselves then.
//
// Example:
//   ExecutionConfig e = TRY(ExecutionConfig::read(c, node));   // {} -> phase_first, 8, stop
//   doc::Node out = e.to_yaml_node();   // strategy, workers, on_first_failure always
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/described.h"
#include "doc/node.h"
#include "procedure/schema/field_rules.h"
#include "serde/decode.h"

namespace zr::procedure::schema {

// ExecutionStrategy
//
// PhaseFirst: the jobs of all slots are queued together. SlotFirst: one slot
// at a time, the next one queued when the previous has finished.
enum class ExecutionStrategy : uint8_t { PhaseFirst, SlotFirst };

inline constexpr std::array<std::string_view, 2> kExecutionStrategyNames = {"phase_first",
                                                                            "slot_first"};

// The written name ("phase_first") and the name other parts print in their
// log output ("PhaseFirst").
std::string_view to_string(ExecutionStrategy s);
std::string_view log_name(ExecutionStrategy s);

// FirstFailureAction
//
// What a failed phase does to the run. A phase's own `then.fail`, when
// written, takes precedence for that phase.
enum class FirstFailureAction : uint8_t { Stop, Continue };

inline constexpr std::array<std::string_view, 2> kFirstFailureActionNames = {"stop", "continue"};

// "stop" / "continue"; in log output "Stop" / "Continue".
std::string_view to_string(FirstFailureAction a);
std::string_view log_name(FirstFailureAction a);

// SlotConfigRaw
//
// One entry of `slots` as written: `key` exactly as written (null is
// absent), `name` required and not trimmed (unlike plug and phase names).
struct SlotConfigRaw {
  std::optional<std::string> key;
  std::string name;

  static serde::DResult<SlotConfigRaw> read(serde::Ctx& c, const doc::Node& n);
  // `key` (when present) and `name`.
  doc::Node to_yaml_node() const;

  bool operator==(const SlotConfigRaw&) const = default;
};

// SlotConfig
//
// A test slot of the model: `key` is always set. Plain value, owned by
// ExecutionConfig.
struct SlotConfig {
  std::string key;
  std::string name;

  // SlotConfig::from()
  //
  // No key: to_python_identifier of the name. A written key stays as
  // written; when it is not a Python identifier a warning is logged (target
  // zintrover_studio_lib::procedure::schema), on every conversion, so once
  // per reading of the procedure. Cannot fail.
  static SlotConfig from(SlotConfigRaw raw);

  // The shape to write: both keys, the key always (a derived one too).
  SlotConfigRaw to_yaml() const;
  // {"key": ..., "name": ...}
  doc::Node to_json() const;
  // The front end's JSON, through SlotConfigRaw and from() (same warning).
  static serde::DResult<SlotConfig> read_json(serde::Ctx& c, const doc::Node& n);

  // key and name: length 1..50. No identifier rule and no uniqueness rule.
  FieldRuleErrors validate() const;

  bool operator==(const SlotConfig&) const = default;
};

// PhaseFailRule
//
// What validate_consistency needs to know of one phase: its name and
// whether its `then` section is present with `fail` written as "continue".
// Callers build one per phase from the phase's `then.fail`; `name` must
// outlive the call.
struct PhaseFailRule {
  std::string_view name;
  bool then_fail_is_continue = false;
};

// ExecutionConfig
//
// The run settings of a procedure. Plain value, owned by the procedure.
struct ExecutionConfig {
  ExecutionStrategy strategy = ExecutionStrategy::PhaseFirst;
  uint64_t workers = 8;
  FirstFailureAction on_first_failure = FirstFailureAction::Stop;
  std::vector<SlotConfig> slots;

  // ExecutionConfig::read()
  //
  // The section, YAML or JSON alike: every key optional with the defaults
  // above; `workers` an unsigned integer; enumerations by their written
  // names; each slot through SlotConfigRaw and SlotConfig::from. Anything but
  // a mapping fails with "expected struct ExecutionConfig".
  static serde::DResult<ExecutionConfig> read(serde::Ctx& c, const doc::Node& n);

  // The written form (YAML and JSON have the same): `strategy`, `workers`,
  // `on_first_failure` always, `slots` only when not empty.
  doc::Node to_yaml_node() const;
  doc::Node to_json() const;

  // workers: range 1..256; each slot's rules under `slots` and its index.
  FieldRuleErrors validate() const;

  // ExecutionConfig::validate_consistency()
  //
  // With on_first_failure Stop, one warning text per phase (in the order
  // given) whose then.fail is continue; none with Continue. Logs nothing and
  // cannot fail; the orchestrator logs the texts.
  std::vector<std::string> validate_consistency(std::span<const PhaseFailRule> phases) const;

  bool operator==(const ExecutionConfig&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const FirstFailureAction*);
const contract::TypeDesc& describe(const ExecutionStrategy*);
const contract::TypeDesc& describe(const SlotConfig*);
const contract::TypeDesc& describe(const ExecutionConfig*);

}  // namespace zr::procedure::schema
