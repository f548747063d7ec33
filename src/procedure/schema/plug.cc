#include "procedure/schema/plug.h"

#include <utility>

#include "contract/describe.h"
#include "core/unicode.h"
#include "procedure/schema/text_field.h"
#include "python/identifier.h"

namespace zr::procedure::schema {

using serde::DStatus;

serde::DResult<PlugDefinitionYaml> PlugDefinitionYaml::read(serde::Ctx& c, const doc::Node& n) {
  PlugDefinitionYaml p;
  TRY(serde::read_record(c, n, "PlugDefinitionYaml", {
      {"key", [&](const doc::Node& v) -> DStatus {
         p.key = TRY(serde::read_opt_string(c, v));
         return {};
       }},
      {"name", [&](const doc::Node& v) -> DStatus {
         p.name = TRY(read_trimmed(c, v));
         return {};
       }, true},
      {"scope", [&](const doc::Node& v) -> DStatus {
         p.scope = TRY(read_opt_scope(c, v));
         return {};
       }},
      {"python", [&](const doc::Node& v) -> DStatus {
         p.python.text = TRY(serde::read_string(c, v));
         return {};
       }, true},
      {"description", [&](const doc::Node& v) -> DStatus {
         p.description = TRY(read_trimmed(c, v));
         return {};
       }},
  }));
  return p;
}

doc::Node PlugDefinitionYaml::to_yaml_node() const {
  doc::Node m = doc::Node::map();
  if (key) m.add("key", doc::Node::string(*key));
  m.add("name", doc::Node::string(name));
  if (scope) m.add("scope", doc::Node::string(std::string(to_string(*scope))));
  m.add("python", doc::Node::string(python.text));
  if (!description.empty()) m.add("description", doc::Node::string(description));
  return m;
}

PlugDefinition PlugDefinition::from(PlugDefinitionYaml y) {
  PlugDefinition p;
  p.key = y.key ? std::move(*y.key) : python::identifier::to_python_identifier(y.name);
  p.name = std::move(y.name);
  p.scope = y.scope.value_or(Scope::Each);
  p.python = std::move(y.python);
  p.description = std::move(y.description);
  return p;
}

PlugDefinitionYaml PlugDefinition::to_yaml() const {
  PlugDefinitionYaml y;
  if (key != python::identifier::to_python_identifier(name)) y.key = key;
  y.name = name;
  y.scope = scope;
  y.python = python;
  y.description = description;
  return y;
}

doc::Node PlugDefinition::to_json() const {
  doc::Node m = doc::Node::map();
  m.add("key", doc::Node::string(key));
  m.add("name", doc::Node::string(name));
  m.add("scope", doc::Node::string(std::string(to_string(scope))));
  m.add("python", doc::Node::string(python.text));
  if (!description.empty()) m.add("description", doc::Node::string(description));
  return m;
}

serde::DResult<PlugDefinition> PlugDefinition::read_json(serde::Ctx& c, const doc::Node& n) {
  return PlugDefinition::from(TRY(PlugDefinitionYaml::read(c, n)));
}

FieldRuleErrors PlugDefinition::validate() const {
  FieldRuleErrors e;
  check_length(e, "key", key, 1, 100);
  check_identifier(e, "key", key);
  check_length(e, "name", name, 1, 100);
  check_length(e, "description", description, std::nullopt, 50000);
  return e;
}

Result<doc::Node> PlugDefinition::to_config_json(const std::filesystem::path& procedure_dir) const {
  ResolvedPythonSpec resolved = TRY(python.parse(procedure_dir));
  // Members in sorted order, as the plug process's JSON object is written.
  doc::Node m = doc::Node::map();
  m.add("class", doc::Node::string(std::move(resolved.callable)));
  m.add("file", doc::Node::string(unicode::to_lossy_utf8(resolved.file.native())));
  return m;
}

// The descriptions the front-end contract exports (contract/describe.h).

// `description` is exported as optional: the writer leaves it out when empty.
ZR_DESCRIBE(PlugDefinition, "procedure::schema", "PlugDefinition", ZR_NODOC,
            return record({
                req("key", text()),
                req("name", text()),
                req("scope", c.reference<Scope>()),
                req("python", c.reference<PythonSpec>()),
                opt("description", text()),
            });)

}  // namespace zr::procedure::schema
