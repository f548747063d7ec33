/*
 * Reads, writes, checks and describes the execution settings from two field tables, one for slots
 * and one for the section, so a change to a table reaches all four uses. A slot passes through its
 * raw shape and SlotConfig::from() while the section is being read, so the model holds only slots
 * with a key. The consistency check is separate from the field rules and returns texts for the
 * caller.
 */
#include "procedure/schema/execution.h"

#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "contract/describe.h"
#include "core/log.h"
#include "procedure/schema/validator.h"
#include "python/identifier.h"
#include "serde/fields.h"

namespace zr::procedure::schema {
namespace {

constexpr std::string_view kLogTarget = "zintrover_studio_lib::procedure::schema";

// Indexed by the enumerator's number, so the order here must follow the enum declaration; swapping
// two entries would log the wrong name without a compile error.
constexpr std::array<std::string_view, 2> kExecutionStrategyLogNames = {"PhaseFirst", "SlotFirst"};
constexpr std::array<std::string_view, 2> kFirstFailureActionLogNames = {"Stop", "Continue"};

// The result of read_enum is cast straight to the enumerator, so kExecutionStrategyNames must keep
// declaration order: "slot_first" at index 1 is SlotFirst.
serde::DResult<ExecutionStrategy> read_strategy(serde::Ctx& c, const doc::Node& n) {
  return static_cast<ExecutionStrategy>(TRY(serde::read_enum(c, n, kExecutionStrategyNames, "ExecutionStrategy")));
}

// Relies on the same match between name order and enumerator values as read_strategy().
serde::DResult<FirstFailureAction> read_first_failure(serde::Ctx& c, const doc::Node& n) {
  return static_cast<FirstFailureAction>(TRY(serde::read_enum(c, n, kFirstFailureActionNames, "FirstFailureAction")));
}

// Both shapes of a slot; the file shape may leave out `key`.
template <class R>
constexpr auto kSlotFields = std::tuple{
    serde::field("key", &R::key, serde::text).required_if(std::is_same_v<R, SlotConfig>).len(1, 50),
    serde::field("name", &R::name, serde::text).required().len(1, 50),
};

// A slot in either format: the file shape, converted on the spot.
serde::DResult<SlotConfig> read_slot(serde::Ctx& c, const doc::Node& n) {
  return SlotConfig::from(TRY(SlotConfigRaw::read(c, n)));
}

// `slots` is left out when empty (and exported as optional).
constexpr auto kExecutionFields = std::tuple{
    serde::field("strategy", &ExecutionConfig::strategy, serde::enumeration<ExecutionStrategy, read_strategy>),
    serde::field("workers", &ExecutionConfig::workers, serde::u64).range(1, 256),
    serde::field("on_first_failure", &ExecutionConfig::on_first_failure,
                 serde::enumeration<FirstFailureAction, read_first_failure>),
    serde::field("slots", &ExecutionConfig::slots,
                 serde::omit_empty(serde::list_of(serde::record<SlotConfig, read_slot>)))
        .nested(),
};


}  // namespace

// The lookup has no bounds check, here and in the three functions below, so the argument must be a
// declared enumerator.
std::string_view to_string(ExecutionStrategy s) { return kExecutionStrategyNames[static_cast<size_t>(s)]; }
std::string_view log_name(ExecutionStrategy s) { return kExecutionStrategyLogNames[static_cast<size_t>(s)]; }
std::string_view to_string(FirstFailureAction a) { return kFirstFailureActionNames[static_cast<size_t>(a)]; }
std::string_view log_name(FirstFailureAction a) { return kFirstFailureActionLogNames[static_cast<size_t>(a)]; }

// This instantiation of the table leaves `key` optional; the SlotConfig one marks it required.
serde::DResult<SlotConfigRaw> SlotConfigRaw::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<SlotConfigRaw>(c, n, "SlotConfigRaw", kSlotFields<SlotConfigRaw>);
}

doc::Node SlotConfigRaw::to_yaml_node() const {
  return serde::to_tree(*this, kSlotFields<SlotConfigRaw>, doc::Format::Yaml);
}

// Presence decides, not content: an empty written key is kept instead of derived, and then breaks
// the minimum length of 1 in validate().
SlotConfig SlotConfig::from(SlotConfigRaw raw) {
  SlotConfig s;
  if (raw.key) {
    // Only warns, so an existing file with such a key still loads with the key unchanged. The
    // message must be built before the key is moved out below.
    if (!python::identifier::is_valid_python_identifier(*raw.key)) {
      ZR_LOG(Warn, kLogTarget,
             "Slot '{}' has invalid key '{}' (not a valid Python identifier). Consider using "
             "auto-generated key instead.",
             raw.name, *raw.key);
    }
    s.key = std::move(*raw.key);
  } else {
    s.key = python::identifier::to_python_identifier(raw.name);
  }
  // Moved last, because the warning and the derived key both still read the name.
  s.name = std::move(raw.name);
  return s;
}

// A derived key becomes a written one here, so after saving and reading back it no longer follows
// a change of the name.
SlotConfigRaw SlotConfig::to_yaml() const { return SlotConfigRaw{key, name}; }

doc::Node SlotConfig::to_json() const { return serde::to_tree(*this, kSlotFields<SlotConfig>, doc::Format::Yaml); }

// Shares read_slot() with the `slots` list, so a slot read alone and one read within the section
// get the same key.
serde::DResult<SlotConfig> SlotConfig::read_json(serde::Ctx& c, const doc::Node& n) {
  return read_slot(c, n);
}

FieldRuleErrors SlotConfig::validate() const { return check_fields(*this, kSlotFields<SlotConfig>); }

serde::DResult<ExecutionConfig> ExecutionConfig::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<ExecutionConfig>(c, n, "ExecutionConfig", kExecutionFields);
}

doc::Node ExecutionConfig::to_yaml_node() const { return serde::to_tree(*this, kExecutionFields, doc::Format::Yaml); }

// Same table and format argument as to_yaml_node(), so both give the same tree.
doc::Node ExecutionConfig::to_json() const { return serde::to_tree(*this, kExecutionFields, doc::Format::Yaml); }

FieldRuleErrors ExecutionConfig::validate() const { return check_fields(*this, kExecutionFields); }

// With Stop and two phases of which only the first has then_fail_is_continue set, the result is
// one text, naming the first. The name is copied into that text, so the result may outlive the
// phases.
std::vector<std::string> ExecutionConfig::validate_consistency(
    std::span<const PhaseFailRule> phases) const {
  std::vector<std::string> out;
  // A phase that continues agrees with a global Continue, so there is nothing to report.
  if (on_first_failure == FirstFailureAction::Continue) return out;
  for (const auto& p : phases) {
    if (!p.then_fail_is_continue) continue;
    out.push_back(fmt::format(
        "Phase '{}': on_first_failure is 'stop' but then.fail is 'continue'. Explicit then.fail "
        "will override global setting.",
        p.name));
  }
  return out;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(FirstFailureAction, "procedure::schema", "FirstFailureAction", ZR_NODOC,
            return string_enum(kFirstFailureActionNames);)
ZR_DESCRIBE(ExecutionStrategy, "procedure::schema", "ExecutionStrategy", ZR_NODOC,
            return string_enum(kExecutionStrategyNames);)
ZR_DESCRIBE(SlotConfig, "procedure::schema", "SlotConfig", ZR_NODOC,
            return record(serde::describe_fields(c, kSlotFields<SlotConfig>));)
ZR_DESCRIBE(ExecutionConfig, "procedure::schema", "ExecutionConfig", ZR_NODOC,
            return record(serde::describe_fields(c, kExecutionFields));)

}  // namespace zr::procedure::schema
