/*
 * Reads, writes, converts and checks procedures by walking two field tables, one for the file
 * shape and one for the model. YAML text is parsed into a node tree, read into ProcedureYaml and
 * converted by ProcedureDefinition::from; JSON text is read straight into the model. The length
 * rules stand only in the model's table, so a text can read without error and still fail
 * validate(). Both tables must list a member for it to pass between the two shapes.
 */
#include "procedure/schema/procedure.h"

#include <tuple>

#include "contract/describe.h"
#include "doc/json.h"
#include "doc/yaml.h"
#include "procedure/schema/text_field.h"
#include "procedure/schema/validator.h"
#include "serde/fields.h"

namespace zr::procedure::schema {
namespace {

using serde::Ctx;
using serde::DResult;
// The file trims its texts and leaves out what is empty; the front end's
// JSON is read as it stands and always carries `description`, `plugs` and
// `main`. Only `setup` and `teardown` are left out when empty there (and
// exported as optional).
constexpr auto kProcedureYamlFields = std::tuple{
    serde::field("id", &ProcedureYaml::id, serde::text),
    serde::field("name", &ProcedureYaml::name, trimmed_text).required(),
    serde::field("version", &ProcedureYaml::version, trimmed_text).required(),
    serde::field("description", &ProcedureYaml::description, serde::omit_empty(trimmed_text)),
    serde::field("execution", &ProcedureYaml::execution, serde::record<ExecutionConfig>),
    serde::field("unit", &ProcedureYaml::unit, serde::record<UnitConfig>),
    serde::field("plugs", &ProcedureYaml::plugs, serde::omit_empty(serde::list_of(serde::record<PlugDefinitionYaml>))),
    serde::field("setup", &ProcedureYaml::setup, serde::omit_empty(serde::list_of(serde::record<PhaseDefinitionYaml>))),
    serde::field("main", &ProcedureYaml::main, serde::omit_empty(serde::list_of(serde::record<PhaseDefinitionYaml>))),
    serde::field("teardown", &ProcedureYaml::teardown,
                 serde::omit_empty(serde::list_of(serde::record<PhaseDefinitionYaml>))),
};

// Shared by setup, main and teardown, and names read_json as the reader of each phase. The setup
// and teardown entries wrap it in omit_empty.
constexpr auto kPhases = serde::list_of(serde::record<PhaseDefinition, PhaseDefinition::read_json>);

// The order here is the order of the written JSON. required() concerns reading and len() concerns
// validate(): a text without `name` is refused by the reader, while "name":"" reads and then fails
// the minimum of 1. nested() carries the check into the records a field holds.
constexpr auto kProcedureFields = std::tuple{
    serde::field("id", &ProcedureDefinition::id, serde::text),
    serde::field("name", &ProcedureDefinition::name, serde::text).required().len(1, 100),
    serde::field("version", &ProcedureDefinition::version, serde::text).required().len(1, 50),
    serde::field("description", &ProcedureDefinition::description, serde::text).max_len(50000),
    serde::field("execution", &ProcedureDefinition::execution, serde::record<ExecutionConfig>).nested(),
    serde::field("unit", &ProcedureDefinition::unit, serde::record<UnitConfig>).nested(),
    serde::field("plugs", &ProcedureDefinition::plugs,
                 serde::list_of(serde::record<PlugDefinition, PlugDefinition::read_json>))
        .nested(),
    serde::field("setup", &ProcedureDefinition::setup, serde::omit_empty(kPhases)).nested(),
    serde::field("main", &ProcedureDefinition::main, kPhases).nested(),
    serde::field("teardown", &ProcedureDefinition::teardown, serde::omit_empty(kPhases)).nested(),
};

}  // namespace

// The name passed here appears in messages such as "expected struct ProcedureYaml".
DResult<ProcedureYaml> ProcedureYaml::read(Ctx& c, const doc::Node& n) {
  return serde::read_as<ProcedureYaml>(c, n, "ProcedureYaml", kProcedureYamlFields);
}

doc::Node ProcedureYaml::to_yaml_node() const {
  return serde::to_tree(*this, kProcedureYamlFields, doc::Format::Yaml);
}

// Every member has its counterpart; the plugs and phases are converted one
// by one.
ProcedureDefinition ProcedureDefinition::from(ProcedureYaml y) {
  ProcedureDefinition d;
  // y was taken by value, so its texts and lists can be moved out; it is not used again after
  // this.
  serde::move_fields(std::move(y), d, kProcedureYamlFields, kProcedureFields);
  return d;
}

ProcedureYaml ProcedureDefinition::to_yaml() const {
  ProcedureYaml y;
  // *this is const here, so the model keeps its values and y receives copies.
  serde::move_fields(*this, y, kProcedureFields, kProcedureYamlFields);
  return y;
}

doc::Node ProcedureDefinition::to_json() const {
  return serde::to_tree(*this, kProcedureFields, doc::Format::Json);
}

DResult<ProcedureDefinition> ProcedureDefinition::read_json(Ctx& c, const doc::Node& n) {
  ProcedureDefinition d;
  // An error returns at once, so a partly filled d never reaches the caller. The field rules are
  // not run here; that is left to validate().
  TRY(serde::read_fields(c, n, "ProcedureDefinition", d, kProcedureFields));
  return d;
}

// A value means failure: the empty report becomes nullopt, so callers can test the result
// directly.
std::optional<FieldRuleErrors> ProcedureDefinition::validate() const {
  FieldRuleErrors e = check_fields(*this, kProcedureFields);
  if (e.empty()) return std::nullopt;
  return e;
}

std::vector<PhaseDefinition> ProcedureDefinition::get_flat_phases() const {
  // The qualifier is needed: inside this member the plain name finds the member itself, which
  // hides the free function that takes the three lists.
  return schema::get_flat_phases(setup, main, teardown);
}

Result<ProcedureYaml> read_procedure_yaml(std::string_view text) {
  doc::Node root = TRY(doc::parse_yaml(text));
  Ctx c(doc::Format::Yaml);
  auto y = ProcedureYaml::read(c, root);
  // The reader's error is an object with path and message; callers of this function get it
  // flattened to one string. Syntax errors have already left through TRY above.
  if (!y) return std::unexpected(y.error().to_string());
  return std::move(*y);
}

std::string write_procedure_yaml(const ProcedureDefinition& def) {
  // to_yaml() also works out what the file may omit, such as a plug key equal to the one its name
  // derives.
  return doc::write_yaml(def.to_yaml().to_yaml_node());
}

std::string write_procedure_json(const ProcedureDefinition& def) { return doc::write_json(def.to_json()); }

// Does not pass through ProcedureYaml, so the procedure's own texts are not trimmed: "  Demo  "
// keeps its spaces.
Result<ProcedureDefinition> read_procedure_json(std::string_view text) {
  doc::Node root = TRY(doc::parse_json(text));
  Ctx c(doc::Format::Json);
  auto d = ProcedureDefinition::read_json(c, root);
  if (!d) return std::unexpected(d.error().to_string());
  return std::move(*d);
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(ProcedureDefinition, "procedure::schema", "ProcedureDefinition", ZR_NODOC,
            return record(serde::describe_fields(c, kProcedureFields));)

}  // namespace zr::procedure::schema
