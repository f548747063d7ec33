// File: procedure/schema/plug.h
//
// The plug record: one entry of a procedure's `plugs`, a Python object that
// stands for an instrument or another resource phases use. PlugDefinitionYaml
// is the shape read from a file (or from the front end's JSON, which is read
// the same way); PlugDefinition is the model, with its key derived and its
// scope defaulted.
//
// Example:
//   PlugDefinition p = PlugDefinition::from(TRY(PlugDefinitionYaml::read(c, node)));
//   // {name: Power Supply, python: plugs/psu.py} -> key "power_supply", scope each
//   doc::Node config = TRY(p.to_config_json(procedure_dir));
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "contract/described.h"
#include "core/result.h"
#include "doc/node.h"
#include "procedure/schema/field_rules.h"
#include "procedure/schema/python_spec.h"
#include "procedure/schema/scope.h"
#include "serde/decode.h"

namespace zr::procedure::schema {

// PlugDefinitionYaml
//
// A plug as written. `key` is kept exactly as written (a quoted empty text is
// an empty key; null is absent); `name` and `description` are trimmed;
// `python` is kept as written. Plain value, owned by the procedure's file
// shape.
struct PlugDefinitionYaml {
  std::optional<std::string> key;
  std::string name;
  std::optional<Scope> scope;
  PythonSpec python;
  std::string description;

  // PlugDefinitionYaml::read()
  //
  // One entry of `plugs`, YAML or JSON alike. `name` is required, then
  // `python`; undeclared keys are skipped; anything but a mapping fails with
  // "expected struct PlugDefinitionYaml".
  static serde::DResult<PlugDefinitionYaml> read(serde::Ctx& c, const doc::Node& n);

  // PlugDefinitionYaml::to_yaml_node()
  //
  // The YAML mapping: `key` (when present), `name`, `scope` (when present),
  // `python`, `description` (when not empty).
  doc::Node to_yaml_node() const;

  bool operator==(const PlugDefinitionYaml&) const = default;
};

// PlugDefinition
//
// The model of a plug: `key` and `scope` are always set. The key identifies
// the plug's instances in a run; nothing here checks that keys are unique
// across plugs. Plain value, owned by ProcedureDefinition.
struct PlugDefinition {
  std::string key;
  std::string name;
  Scope scope = Scope::Each;
  PythonSpec python;
  std::string description;

  // PlugDefinition::from()
  //
  // The written key (an empty one stays empty), else to_python_identifier of
  // the name; the written scope, else Each. Cannot fail; a bad key is left
  // to validate().
  static PlugDefinition from(PlugDefinitionYaml y);

  // PlugDefinition::to_yaml()
  //
  // The shape to write: `key` only when it differs from the one reading would
  // derive from `name`; `scope` always.
  PlugDefinitionYaml to_yaml() const;

  // PlugDefinition::to_json()
  //
  // The front end's form: key, name, scope, python, description (left out
  // when empty).
  doc::Node to_json() const;

  // PlugDefinition::read_json()
  //
  // The front end's JSON, read through the file shape (keys derived, texts
  // trimmed as in a file).
  static serde::DResult<PlugDefinition> read_json(serde::Ctx& c, const doc::Node& n);

  // PlugDefinition::validate()
  //
  // key: length 1..100 and a Python identifier (both checked, so an empty
  // key fails twice); name: length 1..100; description: at most 50000.
  FieldRuleErrors validate() const;

  // PlugDefinition::to_config_json()
  //
  // The configuration handed to the plug's process: {"class": callable,
  // "file": resolved path} (members in sorted order; path bytes that are not
  // UTF-8 become U+FFFD). Resolves `python` against `procedure_dir`, so it
  // touches the file system; PythonSpec::parse's error text is returned
  // unchanged.
  Result<doc::Node> to_config_json(const std::filesystem::path& procedure_dir) const;

  bool operator==(const PlugDefinition&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const PlugDefinition*);

}  // namespace zr::procedure::schema
