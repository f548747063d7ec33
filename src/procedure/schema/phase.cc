/*
 * Turns a phase from a document into its file record and its model record and back, and works out
 * the stage and the unique key it gets in a run. One templated field table drives reading,
 * writing, checking, moving between the records and the exported description, so a changed entry
 * reaches all of them. JSON comes in the same way as YAML: it is read into the file record, then
 * from() converts it and fills a missing key. On the way out to_yaml() goes back through the file
 * record, while JSON is written from the model itself.
 */
#include "procedure/schema/phase.h"

#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "contract/describe.h"
#include "procedure/schema/duration_field.h"
#include "procedure/schema/text_field.h"
#include "procedure/schema/validator.h"
#include "python/identifier.h"
#include "serde/fields.h"

namespace zr::procedure::schema {
namespace {

// `enabled` is written only when false (and exported as optional).
struct WrittenWhenFalse : serde::BoolPolicy {
  // Leaving out true loses nothing: a phase read without `enabled` keeps the member's default,
  // which is true.
  static bool written(bool v) { return !v; }
};

// Picks the model's side of each difference in the table below. Any type other than
// PhaseDefinition counts as the file shape.
template <class R>
constexpr bool kModel = std::is_same_v<R, PhaseDefinition>;

// Both shapes of a phase. The file shape may leave out `key` and holds the
// file shapes of its measurements and retry; the model holds their models.
// `measurements` and `depends_on` are left out when empty (and exported as
// optional).
template <class R>
constexpr auto kPhaseFields = std::tuple{
    serde::field("key", &R::key, serde::text).required_if(kModel<R>).len(1, 100).identifier(),
    serde::field("name", &R::name, trimmed_text).required().len(1, 100),
    serde::field("scope", &R::scope, serde::enumeration<Scope, read_scope>),
    serde::field("python", &R::python, python_spec),
    serde::field("executable", &R::executable, serde::record<ExecutableConfig>).nested(),
    serde::field("description", &R::description, trimmed_text).max_len(1000),
    serde::field("measurements", &R::measurements,
                 serde::omit_empty(serde::list_of(
                     std::conditional_t<kModel<R>, serde::RecordPolicy<MeasurementSpec, MeasurementSpec::read_json>,
                                        serde::RecordPolicy<MeasurementSpecYaml>>{})))
        .nested(),
    serde::field("ui", &R::ui, serde::record<UIConfig>).nested(),
    serde::field("enabled", &R::enabled, WrittenWhenFalse{}),
    serde::field("result", &R::result, serde::text).max_len(50),
    serde::field("depends_on", &R::depends_on, serde::omit_empty(serde::list_of(serde::text))).max_len(100),
    serde::field("timeout", &R::timeout, duration_ms).range(1, 86400000),
    serde::field("retry", &R::retry,
                 std::conditional_t<kModel<R>, serde::RecordPolicy<RetryConfig, RetryConfig::read_json>,
                                    serde::RecordPolicy<RetryConfigYaml>>{})
        .nested(),
    serde::field("then", &R::then, serde::record<ThenConfig>).nested(),
};


}  // namespace

// The enumerator's value is the index, so the name array must keep the order of the enumeration.
std::string_view to_string(PhaseStage stage) { return kPhaseStageNames[static_cast<size_t>(stage)]; }

std::string_view to_string(StageScope stage_scope) {
  return kStageScopeNames[static_cast<size_t>(stage_scope)];
}

StageScope stage_scope_of(PhaseStage stage, std::optional<Scope> scope) {
  // An absent scope compares unequal to Scope::All, so it falls to the Each stage without a test
  // of its own.
  bool all = scope == Scope::All;
  switch (stage) {
    case PhaseStage::Setup: return all ? StageScope::SetupAll : StageScope::SetupEach;
    case PhaseStage::Main: return StageScope::Main;
    case PhaseStage::Teardown: return all ? StageScope::TeardownAll : StageScope::TeardownEach;
  }
  // Reached only by a value outside the three enumerators, since each case above returns.
  return StageScope::Main;
}

// ---------------------------------------------------------------------------
// PhaseDefinitionYaml

serde::DResult<PhaseDefinitionYaml> PhaseDefinitionYaml::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<PhaseDefinitionYaml>(c, n, "PhaseDefinitionYaml", kPhaseFields<PhaseDefinitionYaml>);
}

doc::Node PhaseDefinitionYaml::to_yaml_node() const {
  // The format argument decides how `timeout` is written: here 1500 becomes 1s500ms, in to_json()
  // it stays a number.
  return serde::to_tree(*this, kPhaseFields<PhaseDefinitionYaml>, doc::Format::Yaml);
}

// ---------------------------------------------------------------------------
// PhaseDefinition

PhaseDefinition PhaseDefinition::from(PhaseDefinitionYaml y) {
  PhaseDefinition p;
  // The key is settled while `y` is still whole, because the next line gives `y` up, and with it
  // the name that a missing key is derived from.
  p.key = y.key ? std::move(*y.key) : python::identifier::to_python_identifier(y.name);
  serde::move_fields(std::move(y), p, kPhaseFields<PhaseDefinitionYaml>, kPhaseFields<PhaseDefinition>);
  return p;
}

PhaseDefinitionYaml PhaseDefinition::to_yaml() const {
  PhaseDefinitionYaml y;
  // A key that was written out but equals the derived one is dropped too; from() derives it again
  // from the same name.
  if (key != python::identifier::to_python_identifier(name)) y.key = key;
  serde::move_fields(*this, y, kPhaseFields<PhaseDefinition>, kPhaseFields<PhaseDefinitionYaml>);
  return y;
}

doc::Node PhaseDefinition::to_json() const {
  return serde::to_tree(*this, kPhaseFields<PhaseDefinition>, doc::Format::Json);
}

serde::DResult<PhaseDefinition> PhaseDefinition::read_json(serde::Ctx& c, const doc::Node& n) {
  // Reading the file shape lets a JSON phase leave out its key as well.
  return from(TRY(PhaseDefinitionYaml::read(c, n)));
}

// Uses the model's table, so a derived key must pass the same length and identifier rules as a
// given one.
FieldRuleErrors PhaseDefinition::validate() const { return check_fields(*this, kPhaseFields<PhaseDefinition>); }

// An absent `result` differs from "skip" and so leaves the phase runnable.
bool PhaseDefinition::is_runnable() const { return enabled && result != "skip"; }

// ---------------------------------------------------------------------------

std::vector<PhaseDefinition> get_flat_phases(const std::vector<PhaseDefinition>& setup,
                                             const std::vector<PhaseDefinition>& main,
                                             const std::vector<PhaseDefinition>& teardown) {
  std::vector<PhaseDefinition> out;
  out.reserve(setup.size() + main.size() + teardown.size());
  // Holds the final keys, rewritten ones included, so a later phase whose own key is "a-1" also
  // sees a suffix given out before it.
  std::unordered_set<std::string> used;
  // The used set only grows, so the smallest free suffix of a key never
  // goes down: resuming from the last one found keeps many repeats linear.
  std::unordered_map<std::string, uint64_t> next_suffix;
  // This order decides who keeps a shared key: setup before main, main before teardown.
  for (const auto* list : {&setup, &main, &teardown}) {
    for (const auto& phase : *list) {
      PhaseDefinition copy = phase;
      if (used.contains(copy.key)) {
        // Starts at 1 on the first repeat of a key and is left alone by later ones. `n` refers
        // into the map, so the loop's ++n is remembered. With a-1, a, a the last phase finds a-1
        // taken, steps to 2 and becomes a-2.
        uint64_t& n = next_suffix.try_emplace(copy.key, 1).first->second;
        std::string candidate = fmt::format("{}-{}", copy.key, n);
        while (used.contains(candidate)) candidate = fmt::format("{}-{}", copy.key, ++n);
        copy.key = std::move(candidate);
      }
      used.insert(copy.key);
      // The stage does not change by this, as stage_scope_of() already treats an absent scope as
      // Each.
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
ZR_DESCRIBE(PhaseDefinition, "procedure::schema", "PhaseDefinition", ZR_NODOC,
            return record(serde::describe_fields(c, kPhaseFields<PhaseDefinition>));)

}  // namespace zr::procedure::schema
