// File: procedure/schema/unit.h
//
// The `unit` section of a procedure: how the unit under test is identified
// before a run (serial, part, revision and batch number fields, the
// sub-units identified with it, and automatic identification from the
// pre-filled values). The same records are the file shape and the model;
// nothing is derived at conversion, a sub-unit's key is derived on demand by
// SubUnitItemConfig::get_key.
//
// Reading (YAML and JSON alike): only a sub-unit's `label` is trimmed (and
// stays present when it becomes empty); every other text is kept exactly,
// and an empty text is a present value. Field patterns and lengths are
// stored, never checked here; the orchestrator applies them to entered data.
//
// Example:
//   UnitConfig u = TRY(UnitConfig::read(c, node));
//   errors.add_nested("unit", u.validate());   // unit.sub_units.sub_units
//   if (auto s = u.validate_auto_identify(); !s) return "Validation failed: " + s.error();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contract/described.h"
#include "core/result.h"
#include "doc/node.h"
#include "procedure/schema/field_rules.h"
#include "serde/decode.h"

namespace zr::procedure::schema {

// UnitFieldConfig
//
// One identification field: pre-filled value, placeholder, length bounds
// and the pattern entered values must match. Every member optional; no
// field rules (min above max, or a pattern that does not compile, load and
// save without complaint).
struct UnitFieldConfig {
  std::optional<std::string> default_value;
  std::optional<std::string> placeholder;
  std::optional<uint64_t> min_length;
  std::optional<uint64_t> max_length;
  std::optional<std::string> pattern;

  static serde::DResult<UnitFieldConfig> read(serde::Ctx& c, const doc::Node& n);
  // The present members in declaration order (YAML and JSON alike).
  doc::Node to_yaml_node() const;
  doc::Node to_json() const;

  bool operator==(const UnitFieldConfig&) const = default;
};

// SubUnitItemConfig
//
// One sub-unit: a part of the unit with a serial number of its own.
struct SubUnitItemConfig {
  std::string label;
  std::optional<std::string> key;
  std::optional<UnitFieldConfig> serial_number;

  // `label` required and trimmed; `key` exactly as written.
  static serde::DResult<SubUnitItemConfig> read(serde::Ctx& c, const doc::Node& n);

  // SubUnitItemConfig::get_key()
  //
  // The sub-unit's one name: the written key when present (also when empty),
  // else to_python_identifier of the fully lower-cased label (which may be
  // empty for a label of punctuation only).
  std::string get_key() const;

  // Exactly `label`, `key` (get_key(), always) and `serial_number` (the
  // field, or null when absent: the only null the model writes).
  doc::Node to_yaml_node() const;
  doc::Node to_json() const;

  bool operator==(const SubUnitItemConfig&) const = default;
};

// SubUnitsConfig
//
// The sub-units in the order written; in YAML and JSON the bare list.
// Absent (no sub-units) and empty (refused by the rule) differ.
using SubUnitsConfig = std::vector<SubUnitItemConfig>;

// UnitConfig
//
// The `unit` section. Plain value owned by the procedure; the run control
// and the command-line run keep copies. Its to_json() is also the
// `unit_config` member of the run control's unit-input events (which write
// null for a procedure without the section).
struct UnitConfig {
  bool auto_identify = false;
  std::optional<UnitFieldConfig> serial_number;
  std::optional<UnitFieldConfig> part_number;
  std::optional<UnitFieldConfig> revision_number;
  std::optional<UnitFieldConfig> batch_number;
  std::optional<SubUnitsConfig> sub_units;

  // Every key optional; `auto_identify` a boolean (null refused); the field
  // configurations and `sub_units` absent when null. Anything but a mapping
  // fails with "expected struct UnitConfig".
  static serde::DResult<UnitConfig> read(serde::Ctx& c, const doc::Node& n);

  // `auto_identify` only when true, the rest only when present; an empty
  // section is an empty mapping. YAML and JSON have the same form.
  doc::Node to_yaml_node() const;
  doc::Node to_json() const;

  // UnitConfig::validate()
  //
  // The sub-unit rule when `sub_units` is present, nested under "sub_units"
  // (so the procedure's report holds it at unit.sub_units.sub_units). It
  // reports at most one failure, under the field "sub_units", the first
  // found in this order: an empty list ("empty_sub_units_items"); a key
  // (SubUnitItemConfig::get_key) repeated without regard to case
  // ("duplicate_sub_unit_key", naming the lower-cased key and the later
  // item's label); a key that is empty or not a Python identifier
  // ("invalid_sub_unit_key"). The failure has a message and no parameters.
  // No other field has a rule.
  FieldRuleErrors validate() const;

  // UnitConfig::validate_auto_identify()
  //
  // With auto_identify, the serial number's and then the part number's
  // default_value must be set (present and not blank after trimming):
  // "auto_identify requires serial_number.default_value to be set", then
  // "... part_number.default_value ...". Called by the strict loader only.
  Status<> validate_auto_identify() const;

  bool operator==(const UnitConfig&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const UnitFieldConfig*);
const contract::TypeDesc& describe(const SubUnitItemConfig*);
const contract::TypeDesc& describe(const SubUnitsConfig*);
const contract::TypeDesc& describe(const UnitConfig*);

}  // namespace zr::procedure::schema
