/*
 * Converts a plug between its file shape and its model, and builds the settings for the plug's
 * process. One field table, instantiated for both shapes, drives reading, writing, the move
 * between shapes, the rule checks and the exported description, so a change to a field belongs
 * there. Input passes through PlugDefinitionYaml::read() and then from(), which fills in key and
 * scope; validate() is a separate call that neither of them makes.
 */
#include "procedure/schema/plug.h"

#include <tuple>
#include <type_traits>
#include <utility>

#include "contract/describe.h"
#include "core/unicode.h"
#include "procedure/schema/text_field.h"
#include "procedure/schema/validator.h"
#include "python/identifier.h"
#include "serde/fields.h"

namespace zr::procedure::schema {

namespace {

constexpr auto kPlugScope = serde::enumeration<Scope, read_scope>;

// Both shapes of a plug. The file shape may leave out `key` and `scope`;
// the model always holds them. `description` is left out when empty (and
// exported as optional).
template <class R>
constexpr auto kPlugFields = std::tuple{
    serde::field("key", &R::key, serde::text).required_if(std::is_same_v<R, PlugDefinition>).len(1, 100).identifier(),
    serde::field("name", &R::name, trimmed_text).required().len(1, 100),
    serde::field("scope", &R::scope, kPlugScope).required_if(std::is_same_v<R, PlugDefinition>),
    serde::field("python", &R::python, python_spec).required(),
    serde::field("description", &R::description, serde::omit_empty(trimmed_text)).max_len(50000),
};

}  // namespace

serde::DResult<PlugDefinitionYaml> PlugDefinitionYaml::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<PlugDefinitionYaml>(c, n, "PlugDefinitionYaml", kPlugFields<PlugDefinitionYaml>);
}

doc::Node PlugDefinitionYaml::to_yaml_node() const {
  return serde::to_tree(*this, kPlugFields<PlugDefinitionYaml>, doc::Format::Yaml);
}

PlugDefinition PlugDefinition::from(PlugDefinitionYaml y) {
  PlugDefinition p;
  // The name must be used before move_fields() below, which receives the file shape as an rvalue
  // and may leave its name empty.
  p.key = y.key ? std::move(*y.key) : python::identifier::to_python_identifier(y.name);
  p.scope = y.scope.value_or(Scope::Each);
  serde::move_fields(std::move(y), p, kPlugFields<PlugDefinitionYaml>, kPlugFields<PlugDefinition>);
  return p;
}

PlugDefinitionYaml PlugDefinition::to_yaml() const {
  PlugDefinitionYaml y;
  // With the name "Power Supply", the key "power_supply" is left out and "psu" is written. An
  // empty key differs from the derived one too, so it is written and survives the next read.
  if (key != python::identifier::to_python_identifier(name)) y.key = key;
  y.scope = scope;
  serde::move_fields(*this, y, kPlugFields<PlugDefinition>, kPlugFields<PlugDefinitionYaml>);
  return y;
}

doc::Node PlugDefinition::to_json() const {
  return serde::to_tree(*this, kPlugFields<PlugDefinition>, doc::Format::Yaml);
}

serde::DResult<PlugDefinition> PlugDefinition::read_json(serde::Ctx& c, const doc::Node& n) {
  // A failed read returns here with its error, so from() only sees a complete file shape.
  return PlugDefinition::from(TRY(PlugDefinitionYaml::read(c, n)));
}

FieldRuleErrors PlugDefinition::validate() const { return check_fields(*this, kPlugFields<PlugDefinition>); }

Result<doc::Node> PlugDefinition::to_config_json(const std::filesystem::path& procedure_dir) const {
  // Comes first so that a failure to resolve returns before any output is built.
  ResolvedPythonSpec resolved = TRY(python.parse(procedure_dir));
  // Members in sorted order, as the plug process's JSON object is written.
  doc::Node m = doc::Node::map();
  m.add("class", doc::Node::string(std::move(resolved.callable)));
  m.add("file", doc::Node::string(unicode::to_lossy_utf8(resolved.file.native())));
  return m;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(PlugDefinition, "procedure::schema", "PlugDefinition", ZR_NODOC,
            return record(serde::describe_fields(c, kPlugFields<PlugDefinition>));)

}  // namespace zr::procedure::schema
