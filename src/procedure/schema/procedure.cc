#include "procedure/schema/procedure.h"

#include "contract/describe.h"
#include "doc/json.h"
#include "doc/yaml.h"
#include "procedure/schema/text_field.h"

namespace zr::procedure::schema {
namespace {

using serde::Ctx;
using serde::DResult;
using serde::DStatus;

template <class T, class Reader>
DStatus read_into(std::vector<T>& out, Ctx& c, const doc::Node& v, Reader reader) {
  out = TRY(serde::read_list<T>(c, v, reader));
  return {};
}

template <class T, class ToNode>
void add_list(doc::Node& map, std::string_view key, const std::vector<T>& list, ToNode to_node) {
  doc::Node seq = doc::Node::seq();
  for (const auto& item : list) seq.push(to_node(item));
  map.add(key, std::move(seq));
}

template <class T>
void check_each(FieldRuleErrors& errors, std::string_view field, const std::vector<T>& list) {
  for (size_t i = 0; i < list.size(); ++i) errors.add_list_entry(field, i, list[i].validate());
}

}  // namespace

DResult<ProcedureYaml> ProcedureYaml::read(Ctx& c, const doc::Node& n) {
  ProcedureYaml y;
  auto plug = [](Ctx& cc, const doc::Node& v) { return PlugDefinitionYaml::read(cc, v); };
  auto phase = [](Ctx& cc, const doc::Node& v) { return PhaseDefinitionYaml::read(cc, v); };
  TRY(serde::read_record(c, n, "ProcedureYaml", {
      {"id", [&](const doc::Node& v) -> DStatus { y.id = TRY(serde::read_opt_string(c, v)); return {}; }},
      {"name", [&](const doc::Node& v) -> DStatus { y.name = TRY(read_trimmed(c, v)); return {}; }, true},
      {"version", [&](const doc::Node& v) -> DStatus { y.version = TRY(read_trimmed(c, v)); return {}; }, true},
      {"description", [&](const doc::Node& v) -> DStatus { y.description = TRY(read_trimmed(c, v)); return {}; }},
      {"execution", [&](const doc::Node& v) -> DStatus {
         y.execution = TRY(serde::read_opt<ExecutionConfig>(c, v, ExecutionConfig::read));
         return {};
       }},
      {"unit", [&](const doc::Node& v) -> DStatus {
         y.unit = TRY(serde::read_opt<UnitConfig>(c, v, UnitConfig::read));
         return {};
       }},
      {"plugs", [&](const doc::Node& v) { return read_into(y.plugs, c, v, plug); }},
      {"setup", [&](const doc::Node& v) { return read_into(y.setup, c, v, phase); }},
      {"main", [&](const doc::Node& v) { return read_into(y.main, c, v, phase); }},
      {"teardown", [&](const doc::Node& v) { return read_into(y.teardown, c, v, phase); }},
  }));
  return y;
}

doc::Node ProcedureYaml::to_yaml_node() const {
  doc::Node n = doc::Node::map();
  if (id) n.add("id", doc::Node::string(*id));
  n.add("name", doc::Node::string(name));
  n.add("version", doc::Node::string(version));
  if (!description.empty()) n.add("description", doc::Node::string(description));
  if (execution) n.add("execution", execution->to_yaml_node());
  if (unit) n.add("unit", unit->to_yaml_node());
  auto plug = [](const PlugDefinitionYaml& p) { return p.to_yaml_node(); };
  auto phase = [](const PhaseDefinitionYaml& p) { return p.to_yaml_node(); };
  if (!plugs.empty()) add_list(n, "plugs", plugs, plug);
  if (!setup.empty()) add_list(n, "setup", setup, phase);
  if (!main.empty()) add_list(n, "main", main, phase);
  if (!teardown.empty()) add_list(n, "teardown", teardown, phase);
  return n;
}

ProcedureDefinition ProcedureDefinition::from(ProcedureYaml y) {
  ProcedureDefinition d;
  d.id = std::move(y.id);
  d.name = std::move(y.name);
  d.version = std::move(y.version);
  d.description = std::move(y.description);
  d.execution = std::move(y.execution);
  d.unit = std::move(y.unit);
  d.plugs.reserve(y.plugs.size());
  for (auto& p : y.plugs) d.plugs.push_back(PlugDefinition::from(std::move(p)));
  auto phases = [](std::vector<PhaseDefinitionYaml>& in) {
    std::vector<PhaseDefinition> out;
    out.reserve(in.size());
    for (auto& p : in) out.push_back(PhaseDefinition::from(std::move(p)));
    return out;
  };
  d.setup = phases(y.setup);
  d.main = phases(y.main);
  d.teardown = phases(y.teardown);
  return d;
}

ProcedureYaml ProcedureDefinition::to_yaml() const {
  ProcedureYaml y;
  y.id = id;
  y.name = name;
  y.version = version;
  y.description = description;
  y.execution = execution;
  y.unit = unit;
  y.plugs.reserve(plugs.size());
  for (const auto& p : plugs) y.plugs.push_back(p.to_yaml());
  auto phases = [](const std::vector<PhaseDefinition>& in) {
    std::vector<PhaseDefinitionYaml> out;
    out.reserve(in.size());
    for (const auto& p : in) out.push_back(p.to_yaml());
    return out;
  };
  y.setup = phases(setup);
  y.main = phases(main);
  y.teardown = phases(teardown);
  return y;
}

doc::Node ProcedureDefinition::to_json() const {
  doc::Node n = doc::Node::map();
  if (id) n.add("id", doc::Node::string(*id));
  n.add("name", doc::Node::string(name));
  n.add("version", doc::Node::string(version));
  n.add("description", doc::Node::string(description));
  if (execution) n.add("execution", execution->to_json());
  if (unit) n.add("unit", unit->to_json());
  auto plug = [](const PlugDefinition& p) { return p.to_json(); };
  auto phase = [](const PhaseDefinition& p) { return p.to_json(); };
  add_list(n, "plugs", plugs, plug);
  if (!setup.empty()) add_list(n, "setup", setup, phase);
  add_list(n, "main", main, phase);
  if (!teardown.empty()) add_list(n, "teardown", teardown, phase);
  return n;
}

DResult<ProcedureDefinition> ProcedureDefinition::read_json(Ctx& c, const doc::Node& n) {
  ProcedureDefinition d;
  auto plug = [](Ctx& cc, const doc::Node& v) { return PlugDefinition::read_json(cc, v); };
  auto phase = [](Ctx& cc, const doc::Node& v) { return PhaseDefinition::read_json(cc, v); };
  TRY(serde::read_record(c, n, "ProcedureDefinition", {
      {"id", [&](const doc::Node& v) -> DStatus { d.id = TRY(serde::read_opt_string(c, v)); return {}; }},
      {"name", [&](const doc::Node& v) -> DStatus { d.name = TRY(serde::read_string(c, v)); return {}; }, true},
      {"version", [&](const doc::Node& v) -> DStatus { d.version = TRY(serde::read_string(c, v)); return {}; }, true},
      {"description", [&](const doc::Node& v) -> DStatus { d.description = TRY(serde::read_string(c, v)); return {}; }},
      {"execution", [&](const doc::Node& v) -> DStatus {
         d.execution = TRY(serde::read_opt<ExecutionConfig>(c, v, ExecutionConfig::read));
         return {};
       }},
      {"unit", [&](const doc::Node& v) -> DStatus {
         d.unit = TRY(serde::read_opt<UnitConfig>(c, v, UnitConfig::read));
         return {};
       }},
      {"plugs", [&](const doc::Node& v) { return read_into(d.plugs, c, v, plug); }},
      {"setup", [&](const doc::Node& v) { return read_into(d.setup, c, v, phase); }},
      {"main", [&](const doc::Node& v) { return read_into(d.main, c, v, phase); }},
      {"teardown", [&](const doc::Node& v) { return read_into(d.teardown, c, v, phase); }},
  }));
  return d;
}

std::optional<FieldRuleErrors> ProcedureDefinition::validate() const {
  FieldRuleErrors e;
  check_length(e, "name", name, 1, 100);
  check_length(e, "version", version, 1, 50);
  check_length(e, "description", description, std::nullopt, 50000);
  if (execution) e.add_nested("execution", execution->validate());
  if (unit) e.add_nested("unit", unit->validate());
  check_each(e, "plugs", plugs);
  check_each(e, "setup", setup);
  check_each(e, "main", main);
  check_each(e, "teardown", teardown);
  if (e.empty()) return std::nullopt;
  return e;
}

std::vector<PhaseDefinition> ProcedureDefinition::get_flat_phases() const {
  return schema::get_flat_phases(setup, main, teardown);
}

Result<ProcedureYaml> read_procedure_yaml(std::string_view text) {
  doc::Node root = TRY(doc::parse_yaml(text));
  Ctx c(doc::Format::Yaml);
  auto y = ProcedureYaml::read(c, root);
  if (!y) return std::unexpected(y.error().to_string());
  return std::move(*y);
}

std::string write_procedure_yaml(const ProcedureDefinition& def) {
  return doc::write_yaml(def.to_yaml().to_yaml_node());
}

std::string write_procedure_json(const ProcedureDefinition& def) { return doc::write_json(def.to_json()); }

Result<ProcedureDefinition> read_procedure_json(std::string_view text) {
  doc::Node root = TRY(doc::parse_json(text));
  Ctx c(doc::Format::Json);
  auto d = ProcedureDefinition::read_json(c, root);
  if (!d) return std::unexpected(d.error().to_string());
  return std::move(*d);
}

// The descriptions the front-end contract exports (contract/describe.h).

// `setup` and `teardown` are exported as optional: the writer leaves them out
// when empty.
ZR_DESCRIBE(ProcedureDefinition, "procedure::schema", "ProcedureDefinition", ZR_NODOC,
            return record({
                opt_null("id", text()),
                req("name", text()),
                req("version", text()),
                opt("description", text()),
                opt_null("execution", c.reference<ExecutionConfig>()),
                opt_null("unit", c.reference<UnitConfig>()),
                opt("plugs", list(c.reference<PlugDefinition>())),
                opt("setup", list(c.reference<PhaseDefinition>())),
                opt("main", list(c.reference<PhaseDefinition>())),
                opt("teardown", list(c.reference<PhaseDefinition>())),
            });)

}  // namespace zr::procedure::schema
