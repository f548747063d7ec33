#include "procedure/schema/execution.h"

#include <utility>

#include <fmt/format.h>

#include "contract/describe.h"
#include "core/log.h"
#include "python/identifier.h"

namespace zr::procedure::schema {
namespace {

using serde::DStatus;

constexpr std::string_view kLogTarget = "zintrover_studio_lib::procedure::schema";

constexpr std::array<std::string_view, 2> kExecutionStrategyLogNames = {"PhaseFirst", "SlotFirst"};
constexpr std::array<std::string_view, 2> kFirstFailureActionLogNames = {"Stop", "Continue"};

doc::Node text(std::string_view s) { return doc::Node::string(std::string(s)); }

doc::Node slot_node(std::string_view key, std::string_view name) {
  doc::Node m = doc::Node::map();
  m.add("key", text(key));
  m.add("name", text(name));
  return m;
}

doc::Node section_node(const ExecutionConfig& e) {
  doc::Node m = doc::Node::map();
  m.add("strategy", text(to_string(e.strategy)));
  m.add("workers", doc::Node::u64(e.workers));
  m.add("on_first_failure", text(to_string(e.on_first_failure)));
  if (!e.slots.empty()) {
    doc::Node list = doc::Node::seq();
    for (const auto& s : e.slots) list.push(slot_node(s.key, s.name));
    m.add("slots", std::move(list));
  }
  return m;
}

// A slot in either format: the file shape, converted on the spot.
serde::DResult<SlotConfig> read_slot(serde::Ctx& c, const doc::Node& n) {
  return SlotConfig::from(TRY(SlotConfigRaw::read(c, n)));
}

}  // namespace

std::string_view to_string(ExecutionStrategy s) { return kExecutionStrategyNames[static_cast<size_t>(s)]; }
std::string_view log_name(ExecutionStrategy s) { return kExecutionStrategyLogNames[static_cast<size_t>(s)]; }
std::string_view to_string(FirstFailureAction a) { return kFirstFailureActionNames[static_cast<size_t>(a)]; }
std::string_view log_name(FirstFailureAction a) { return kFirstFailureActionLogNames[static_cast<size_t>(a)]; }

serde::DResult<SlotConfigRaw> SlotConfigRaw::read(serde::Ctx& c, const doc::Node& n) {
  SlotConfigRaw s;
  TRY(serde::read_record(c, n, "SlotConfigRaw", {
      {"key", [&](const doc::Node& v) -> DStatus {
         s.key = TRY(serde::read_opt_string(c, v));
         return {};
       }},
      {"name", [&](const doc::Node& v) -> DStatus {
         s.name = TRY(serde::read_string(c, v));
         return {};
       }, true},
  }));
  return s;
}

doc::Node SlotConfigRaw::to_yaml_node() const {
  doc::Node m = doc::Node::map();
  if (key) m.add("key", text(*key));
  m.add("name", text(name));
  return m;
}

SlotConfig SlotConfig::from(SlotConfigRaw raw) {
  SlotConfig s;
  if (raw.key) {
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
  s.name = std::move(raw.name);
  return s;
}

SlotConfigRaw SlotConfig::to_yaml() const { return SlotConfigRaw{key, name}; }

doc::Node SlotConfig::to_json() const { return slot_node(key, name); }

serde::DResult<SlotConfig> SlotConfig::read_json(serde::Ctx& c, const doc::Node& n) {
  return read_slot(c, n);
}

FieldRuleErrors SlotConfig::validate() const {
  FieldRuleErrors e;
  check_length(e, "key", key, 1, 50);
  check_length(e, "name", name, 1, 50);
  return e;
}

serde::DResult<ExecutionConfig> ExecutionConfig::read(serde::Ctx& c, const doc::Node& n) {
  ExecutionConfig e;
  TRY(serde::read_record(c, n, "ExecutionConfig", {
      {"strategy", [&](const doc::Node& v) -> DStatus {
         size_t i = TRY(serde::read_enum(c, v, kExecutionStrategyNames, "ExecutionStrategy"));
         e.strategy = static_cast<ExecutionStrategy>(i);
         return {};
       }},
      {"workers", [&](const doc::Node& v) -> DStatus {
         e.workers = TRY(serde::read_u64(c, v));
         return {};
       }},
      {"on_first_failure", [&](const doc::Node& v) -> DStatus {
         size_t i = TRY(serde::read_enum(c, v, kFirstFailureActionNames, "FirstFailureAction"));
         e.on_first_failure = static_cast<FirstFailureAction>(i);
         return {};
       }},
      {"slots", [&](const doc::Node& v) -> DStatus {
         e.slots = TRY(serde::read_list<SlotConfig>(c, v, read_slot));
         return {};
       }},
  }));
  return e;
}

doc::Node ExecutionConfig::to_yaml_node() const { return section_node(*this); }

doc::Node ExecutionConfig::to_json() const { return section_node(*this); }

FieldRuleErrors ExecutionConfig::validate() const {
  FieldRuleErrors e;
  check_range(e, "workers", workers, 1, 256);
  for (size_t i = 0; i < slots.size(); ++i) e.add_list_entry("slots", i, slots[i].validate());
  return e;
}

std::vector<std::string> ExecutionConfig::validate_consistency(
    std::span<const PhaseFailRule> phases) const {
  std::vector<std::string> out;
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
            return record({req("key", text()), req("name", text())});)
// `slots` is exported as optional: the writer leaves it out when empty.
ZR_DESCRIBE(ExecutionConfig, "procedure::schema", "ExecutionConfig", ZR_NODOC,
            return record({
                opt("strategy", c.reference<ExecutionStrategy>()),
                opt("workers", u64()),
                opt("on_first_failure", c.reference<FirstFailureAction>()),
                opt("slots", list(c.reference<SlotConfig>())),
            });)

}  // namespace zr::procedure::schema
