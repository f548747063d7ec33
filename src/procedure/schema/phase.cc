#include "procedure/schema/phase.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "contract/describe.h"
#include "procedure/schema/duration_field.h"
#include "procedure/schema/text_field.h"
#include "python/identifier.h"

namespace zr::procedure::schema {
namespace {

using serde::DStatus;

// An optional section: null (in YAML also the empty value) is absent.
template <class T>
serde::DResult<std::optional<T>> read_opt_record(serde::Ctx& c, const doc::Node& n) {
  return serde::read_opt<T>(c, n, T::read);
}

doc::Node strings_node(const std::vector<std::string>& list) {
  doc::Node seq = doc::Node::seq();
  for (const auto& s : list) seq.push(doc::Node::string(s));
  return seq;
}

doc::Node text(std::string_view s) { return doc::Node::string(std::string(s)); }

}  // namespace

std::string_view to_string(PhaseStage stage) { return kPhaseStageNames[static_cast<size_t>(stage)]; }

std::string_view to_string(StageScope stage_scope) {
  return kStageScopeNames[static_cast<size_t>(stage_scope)];
}

StageScope stage_scope_of(PhaseStage stage, std::optional<Scope> scope) {
  bool all = scope == Scope::All;
  switch (stage) {
    case PhaseStage::Setup: return all ? StageScope::SetupAll : StageScope::SetupEach;
    case PhaseStage::Main: return StageScope::Main;
    case PhaseStage::Teardown: return all ? StageScope::TeardownAll : StageScope::TeardownEach;
  }
  return StageScope::Main;
}

// ---------------------------------------------------------------------------
// PhaseDefinitionYaml

serde::DResult<PhaseDefinitionYaml> PhaseDefinitionYaml::read(serde::Ctx& c, const doc::Node& n) {
  PhaseDefinitionYaml p;
  TRY(serde::read_record(c, n, "PhaseDefinitionYaml", {
    {"key", [&](const doc::Node& v) -> DStatus { p.key = TRY(serde::read_opt_string(c, v)); return {}; }},
    {"name", [&](const doc::Node& v) -> DStatus {
       p.name = TRY(read_trimmed(c, v));
       return {};
     }, true},
    {"scope", [&](const doc::Node& v) -> DStatus { p.scope = TRY(read_opt_scope(c, v)); return {}; }},
    {"python", [&](const doc::Node& v) -> DStatus {
       auto s = TRY(serde::read_opt_string(c, v));
       if (s) p.python = PythonSpec{std::move(*s)};
       else p.python.reset();
       return {};
     }},
    {"executable", [&](const doc::Node& v) -> DStatus {
       p.executable = TRY(read_opt_record<ExecutableConfig>(c, v));
       return {};
     }},
    {"description", [&](const doc::Node& v) -> DStatus {
       p.description = TRY(read_trimmed_opt(c, v));
       return {};
     }},
    {"measurements", [&](const doc::Node& v) -> DStatus {
       p.measurements = TRY(serde::read_list<MeasurementSpecYaml>(c, v, MeasurementSpecYaml::read));
       return {};
     }},
    {"ui", [&](const doc::Node& v) -> DStatus { p.ui = TRY(read_opt_record<UIConfig>(c, v)); return {}; }},
    {"enabled", [&](const doc::Node& v) -> DStatus { p.enabled = TRY(serde::read_bool(c, v)); return {}; }},
    {"result", [&](const doc::Node& v) -> DStatus { p.result = TRY(serde::read_opt_string(c, v)); return {}; }},
    {"depends_on", [&](const doc::Node& v) -> DStatus {
       p.depends_on = TRY(serde::read_list<std::string>(c, v, serde::read_string));
       return {};
     }},
    {"timeout", [&](const doc::Node& v) -> DStatus { p.timeout = TRY(deserialize_duration(c, v)); return {}; }},
    {"retry", [&](const doc::Node& v) -> DStatus {
       p.retry = TRY(read_opt_record<RetryConfigYaml>(c, v));
       return {};
     }},
    {"then", [&](const doc::Node& v) -> DStatus { p.then = TRY(read_opt_record<ThenConfig>(c, v)); return {}; }},
  }));
  return p;
}

doc::Node PhaseDefinitionYaml::to_yaml_node() const {
  doc::Node m = doc::Node::map();
  if (key) m.add("key", text(*key));
  m.add("name", text(name));
  if (scope) m.add("scope", text(to_string(*scope)));
  if (python) m.add("python", text(python->text));
  if (executable) m.add("executable", executable->to_yaml_node());
  if (description) m.add("description", text(*description));
  if (!measurements.empty()) {
    doc::Node seq = doc::Node::seq();
    for (const auto& spec : measurements) seq.push(spec.to_yaml_node());
    m.add("measurements", std::move(seq));
  }
  if (ui) m.add("ui", ui->to_yaml_node());
  if (!enabled) m.add("enabled", doc::Node::boolean(false));
  if (result) m.add("result", text(*result));
  if (!depends_on.empty()) m.add("depends_on", strings_node(depends_on));
  if (timeout) m.add("timeout", serialize_duration_as_string(*timeout));
  if (retry) m.add("retry", retry->to_yaml_node());
  if (then) m.add("then", then->to_yaml_node());
  return m;
}

// ---------------------------------------------------------------------------
// PhaseDefinition

PhaseDefinition PhaseDefinition::from(PhaseDefinitionYaml y) {
  PhaseDefinition p;
  p.key = y.key ? std::move(*y.key) : python::identifier::to_python_identifier(y.name);
  p.name = std::move(y.name);
  p.scope = y.scope;
  p.python = std::move(y.python);
  p.executable = std::move(y.executable);
  p.description = std::move(y.description);
  p.measurements.reserve(y.measurements.size());
  for (auto& spec : y.measurements) p.measurements.push_back(MeasurementSpec::from(std::move(spec)));
  p.ui = std::move(y.ui);
  p.enabled = y.enabled;
  p.result = std::move(y.result);
  p.depends_on = std::move(y.depends_on);
  p.timeout = y.timeout;
  if (y.retry) p.retry = RetryConfig::from(*y.retry);
  p.then = y.then;
  return p;
}

PhaseDefinitionYaml PhaseDefinition::to_yaml() const {
  PhaseDefinitionYaml y;
  if (key != python::identifier::to_python_identifier(name)) y.key = key;
  y.name = name;
  y.scope = scope;
  y.python = python;
  y.executable = executable;
  y.description = description;
  y.measurements.reserve(measurements.size());
  for (const auto& spec : measurements) y.measurements.push_back(spec.to_yaml());
  y.ui = ui;
  y.enabled = enabled;
  y.result = result;
  y.depends_on = depends_on;
  y.timeout = timeout;
  if (retry) y.retry = retry->to_yaml();
  y.then = then;
  return y;
}

doc::Node PhaseDefinition::to_json() const {
  doc::Node m = doc::Node::map();
  m.add("key", text(key));
  m.add("name", text(name));
  if (scope) m.add("scope", text(to_string(*scope)));
  if (python) m.add("python", text(python->text));
  if (executable) m.add("executable", executable->to_json());
  if (description) m.add("description", text(*description));
  if (!measurements.empty()) {
    doc::Node seq = doc::Node::seq();
    for (const auto& spec : measurements) seq.push(spec.to_json());
    m.add("measurements", std::move(seq));
  }
  if (ui) m.add("ui", ui->to_json());
  if (!enabled) m.add("enabled", doc::Node::boolean(false));
  if (result) m.add("result", text(*result));
  if (!depends_on.empty()) m.add("depends_on", strings_node(depends_on));
  if (timeout) m.add("timeout", doc::Node::u64(*timeout));
  if (retry) m.add("retry", retry->to_json());
  if (then) m.add("then", then->to_json());
  return m;
}

serde::DResult<PhaseDefinition> PhaseDefinition::read_json(serde::Ctx& c, const doc::Node& n) {
  return from(TRY(PhaseDefinitionYaml::read(c, n)));
}

FieldRuleErrors PhaseDefinition::validate() const {
  FieldRuleErrors e;
  check_length(e, "key", key, 1, 100);
  check_identifier(e, "key", key);
  check_length(e, "name", name, 1, 100);
  if (executable) e.add_nested("executable", executable->validate());
  if (description) check_length(e, "description", *description, std::nullopt, 1000);
  for (size_t i = 0; i < measurements.size(); ++i)
    e.add_list_entry("measurements", i, measurements[i].validate());
  if (ui) e.add_nested("ui", ui->validate());
  if (result) check_length(e, "result", *result, std::nullopt, 50);
  check_list_length(e, "depends_on", depends_on, std::nullopt, 100);
  if (timeout) check_range(e, "timeout", *timeout, 1, 86400000);
  if (retry) e.add_nested("retry", retry->validate());
  if (then) e.add_nested("then", then->validate());
  return e;
}

bool PhaseDefinition::is_runnable() const { return enabled && result != "skip"; }

// ---------------------------------------------------------------------------

std::vector<PhaseDefinition> get_flat_phases(const std::vector<PhaseDefinition>& setup,
                                             const std::vector<PhaseDefinition>& main,
                                             const std::vector<PhaseDefinition>& teardown) {
  std::vector<PhaseDefinition> out;
  out.reserve(setup.size() + main.size() + teardown.size());
  std::unordered_set<std::string> used;
  // The used set only grows, so the smallest free suffix of a key never
  // goes down: resuming from the last one found keeps many repeats linear.
  std::unordered_map<std::string, uint64_t> next_suffix;
  for (const auto* list : {&setup, &main, &teardown}) {
    for (const auto& phase : *list) {
      PhaseDefinition copy = phase;
      if (used.contains(copy.key)) {
        uint64_t& n = next_suffix.try_emplace(copy.key, 1).first->second;
        std::string candidate = fmt::format("{}-{}", copy.key, n);
        while (used.contains(candidate)) candidate = fmt::format("{}-{}", copy.key, ++n);
        copy.key = std::move(candidate);
      }
      used.insert(copy.key);
      if (!copy.scope) copy.scope = Scope::Each;
      out.push_back(std::move(copy));
    }
  }
  return out;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(PhaseStage, "procedure::schema", "PhaseStage", ZR_NODOC,
            return string_enum(kPhaseStageNames);)
ZR_DESCRIBE(StageScope, "procedure::schema", "StageScope", ZR_NODOC,
            return string_enum(kStageScopeNames);)
// `measurements`, `enabled` and `depends_on` are exported as optional: the
// writer leaves them out when empty or (`enabled`) true.
ZR_DESCRIBE(PhaseDefinition, "procedure::schema", "PhaseDefinition", ZR_NODOC,
            return record({
                req("key", text()),
                req("name", text()),
                opt_null("scope", c.reference<Scope>()),
                opt_null("python", c.reference<PythonSpec>()),
                opt_null("executable", c.reference<ExecutableConfig>()),
                opt_null("description", text()),
                opt("measurements", list(c.reference<MeasurementSpec>())),
                opt_null("ui", c.reference<UIConfig>()),
                opt("enabled", boolean()),
                opt_null("result", text()),
                opt("depends_on", list(text())),
                opt_null("timeout", u64()),
                opt_null("retry", c.reference<RetryConfig>()),
                opt_null("then", c.reference<ThenConfig>()),
            });)

}  // namespace zr::procedure::schema
