// File: procedure/schema/procedure.h
//
// The procedure document: its file shape ProcedureYaml, the model
// ProcedureDefinition every other part of the system works on, and the
// conversions between them, the YAML text and the model's JSON form.
//
// Reading runs in three stages: YAML text to ProcedureYaml (read_procedure_yaml),
// ProcedureYaml to the model (ProcedureDefinition::from, which derives
// missing keys and cannot fail), and the field rules (validate). Writing
// runs back: to_yaml, then write_procedure_yaml. The model is a plain value;
// a copy is a deep copy.
//
// Example:
//   auto yaml = TRY(read_procedure_yaml(text));          // error: the reader's message
//   auto def = ProcedureDefinition::from(std::move(yaml));
//   if (auto errors = def.validate()) return "Validation failed: " + errors->to_text();
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contract/described.h"
#include "core/result.h"
#include "doc/node.h"
#include "procedure/schema/execution.h"
#include "procedure/schema/field_rules.h"
#include "procedure/schema/phase.h"
#include "procedure/schema/plug.h"
#include "procedure/schema/unit.h"
#include "serde/decode.h"

namespace zr::procedure::schema {

// ProcedureMembers
//
// The members of both shapes of a procedure, in their written order: the
// file shape holds its plugs and phases as read, the model converted.
template <class Plug, class Phase>
struct ProcedureMembers {
  std::optional<std::string> id;
  std::string name;
  std::string version;
  std::string description;
  std::optional<ExecutionConfig> execution;
  std::optional<UnitConfig> unit;
  std::vector<Plug> plugs;
  std::vector<Phase> setup;
  std::vector<Phase> main;
  std::vector<Phase> teardown;

  bool operator==(const ProcedureMembers&) const = default;
};

struct ProcedureYaml : ProcedureMembers<PlugDefinitionYaml, PhaseDefinitionYaml> {
  // ProcedureYaml::read()
  //
  // Reads the document's top level (YAML; `name`, `version`, `description`
  // trimmed). REQUIRES: c.yaml().
  static serde::DResult<ProcedureYaml> read(serde::Ctx& c, const doc::Node& n);
  doc::Node to_yaml_node() const;
  bool operator==(const ProcedureYaml&) const = default;
};

struct ProcedureDefinition : ProcedureMembers<PlugDefinition, PhaseDefinition> {
  static ProcedureDefinition from(ProcedureYaml y);
  ProcedureYaml to_yaml() const;

  // The JSON form exchanged with the front end. Reading it applies the file
  // shape's rules to plugs, phases and slots, but trims none of the
  // procedure's own texts, and its types are strict.
  doc::Node to_json() const;
  static serde::DResult<ProcedureDefinition> read_json(serde::Ctx& c, const doc::Node& n);

  // validate()
  //
  // Every field rule of the procedure and its records; nothing when all hold.
  std::optional<FieldRuleErrors> validate() const;

  // get_flat_phases()
  //
  // Copies of the setup, main and teardown phases with unique keys and a
  // scope on every phase; the procedure is left unchanged.
  std::vector<PhaseDefinition> get_flat_phases() const;

  bool operator==(const ProcedureDefinition&) const = default;
};

// read_procedure_yaml()
//
// YAML text to the file shape; the error is the reader's message with its
// path and position ("setup[0]: missing field `name` at line 3 column 5").
Result<ProcedureYaml> read_procedure_yaml(std::string_view text);

// write_procedure_yaml()
//
// The model as procedure-file text (to_yaml, then the YAML writer).
std::string write_procedure_yaml(const ProcedureDefinition& def);

// JSON text of the model, compact; and JSON text back to the model.
std::string write_procedure_json(const ProcedureDefinition& def);
Result<ProcedureDefinition> read_procedure_json(std::string_view text);

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const ProcedureDefinition*);

}  // namespace zr::procedure::schema
