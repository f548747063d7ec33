/*
 * Gives each slot of a starting run its unit through a one-shot channel.
 * setup_unit_identification() makes one channel per distinct slot key, then either fills it at
 * once, from prefilled values or the form's defaults, or parks the sending ends in the registry
 * under the execution id. wait_for_units() collects from the receiving ends. In the operator case
 * submit_unit_input(), on another thread, takes a parked sender out under the map's mutex and
 * sends once the mutex is released. The set-up must therefore come before both the wait and the
 * answers.
 */
#include "execution/commands/unit_identification.h"

#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/unicode.h"
#include "execution/commands/log_target.h"
#include "execution/commands/run_events.h"
#include "execution/types/unit_validation.h"

namespace zr::execution::commands {

using types::UnitInfo;

namespace {

// nullopt means that the key is absent. A key present with empty text gives an empty string, and
// unit_from_fields() relies on the difference.
std::optional<std::string> field(const FieldMap& fields, std::string_view key) {
  auto it = fields.find(std::string(key));
  if (it == fields.end()) return std::nullopt;
  return it->second;
}

// A field the form does not have and a field without a default both come out as nullopt.
std::optional<std::string> default_of(const std::optional<procedure::schema::UnitFieldConfig>& f) {
  if (!f) return std::nullopt;
  return f->default_value;
}

UnitInputAutoEvent auto_event(const std::string& execution_id, const std::string& slot,
                              const std::optional<procedure::schema::UnitConfig>& config, const UnitInfo& unit) {
  return UnitInputAutoEvent{execution_id,
                            slot,
                            config,
                            unit.serial_number.value_or(""),
                            unit.part_number.value_or(""),
                            unit.revision_number,
                            unit.batch_number,
                            unit.sub_units};
}

// The field map in debug form: {"key": "value", ...}.
std::string debug_form(const FieldMap& fields) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : fields) {
    // {:?} quotes and escapes the text, so a line break or a quote in a value cannot split or blur
    // the log line.
    out += fmt::format("{}{:?}: {:?}", first ? "" : ", ", k, v);
    first = false;
  }
  return out + "}";
}

// A unit's serial numbers with the names its form shows them under: the
// serial number, then each sub-unit's, by sub-unit key. Empty serials are left out: they name no board.
std::vector<std::pair<std::string, std::string>> named_serials(
    const UnitInfo& unit, const std::optional<procedure::schema::UnitConfig>& config) {
  std::vector<std::pair<std::string, std::string>> out;
  auto add = [&](std::string name, const std::string& serial) {
    // Trimmed for the comparison and the message only, so " SN1 " clashes with "SN1"; the unit
    // keeps its text. The view points into `serial`, so the list stores a copy.
    std::string_view t = unicode::trim(serial);
    if (!t.empty()) out.emplace_back(std::move(name), std::string(t));
  };
  if (unit.serial_number) add("Serial Number", *unit.serial_number);
  if (!unit.sub_units) return out;
  std::map<std::string, std::string> labels;
  // emplace() keeps the first label when a key is configured twice. A sub-unit the form does not
  // know is shown by its key: "x" becomes "x serial number".
  if (config && config->sub_units)
    for (const auto& item : *config->sub_units) labels.emplace(item.get_key(), item.label);
  for (const auto& [key, serial] : *unit.sub_units) {
    auto it = labels.find(key);
    add(fmt::format("{} serial number", it == labels.end() ? key : it->second), serial);
  }
  return out;
}

// Two boards never share a serial: not within one unit, and not with a unit
// another slot of the same run was already answered with.
Status<> check_serials_unique(const UnitInfo& unit, const std::string& slot_id, const UnitInputsBySlot& run,
                              const std::optional<procedure::schema::UnitConfig>& config) {
  const auto serials = named_serials(unit, config);
  // Each serial is compared with those before it, so the message names the later one first. If
  // "fan" and "psu" both hold 'P2', the key order puts the fan first and the PSU is reported as
  // the repeat.
  for (std::size_t i = 0; i < serials.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (serials[j].second == serials[i].second)
        return std::unexpected(fmt::format("{} '{}' is already used by {}", serials[i].first, serials[i].second,
                                           serials[j].first));
    }
  }
  // The other slots in their key order, so that the text does not depend on
  // the map's order.
  std::map<std::string, const UnitInfo*> others;
  // Skips the slot being answered and slots still waiting. The pointers reach into `run`, so they
  // hold only while the caller keeps the map locked.
  for (const auto& [other, pending] : run)
    if (other != slot_id && pending.answered) others.emplace(other, &*pending.answered);
  for (const auto& [name, serial] : serials) {
    for (const auto& [other, answered] : others) {
      for (const auto& taken : named_serials(*answered, config)) {
        if (taken.second == serial)
          return std::unexpected(fmt::format("{} '{}' is already used in slot '{}'", name, serial, other));
      }
    }
  }
  return {};
}

}  // namespace

UnitInfo unit_from_fields(const FieldMap& fields, bool ready_made, std::string status) {
  UnitInfo unit;
  unit.serial_number = field(fields, "serial_number");
  unit.part_number = field(fields, "part_number");
  if (ready_made) {
    if (!unit.serial_number) unit.serial_number = "";
    if (!unit.part_number) unit.part_number = "";
  }
  unit.revision_number = field(fields, "revision_number");
  unit.batch_number = field(fields, "batch_number");
  std::map<std::string, std::string> sub_units;
  for (const auto& [key, value] : fields) {
    // The prefix is nine characters long, so "sub_unit:psu" is stored under "psu".
    if (key.starts_with(kSubUnitPrefix)) sub_units.insert_or_assign(key.substr(kSubUnitPrefix.size()), value);
  }
  if (!sub_units.empty()) unit.sub_units = std::move(sub_units);
  unit.status = std::move(status);
  return unit;
}

UnitInfo default_unit(const procedure::schema::UnitConfig& config) {
  UnitInfo unit;
  unit.serial_number = default_of(config.serial_number).value_or("");
  unit.part_number = default_of(config.part_number).value_or("");
  unit.revision_number = default_of(config.revision_number);
  unit.batch_number = default_of(config.batch_number);
  if (config.sub_units) {
    std::map<std::string, std::string> sub_units;
    for (const auto& item : *config.sub_units) {
      if (std::optional<std::string> d = default_of(item.serial_number)) sub_units.insert_or_assign(item.get_key(), *d);
    }
    if (!sub_units.empty()) unit.sub_units = std::move(sub_units);
  }
  unit.status = "complete";
  return unit;
}

Result<UnitWait> setup_unit_identification(shell::AppHandle* app, OrchestratorState& registry,
                                           const std::string& execution_id, std::span<const std::string> slots,
                                           const std::optional<PrefillUnits>& prefill_units,
                                           const procedure::schema::ProcedureDefinition& procedure) {
  UnitWait wait;
  std::map<std::string, runtime::OneShotSender<UnitInfo>> senders;
  for (const std::string& slot : slots) {
    auto [tx, rx] = runtime::make_oneshot<UnitInfo>();
    // For a repeated slot key both ends are replaced in the same pass, so the sender and receiver
    // that remain belong to the same channel.
    senders.insert_or_assign(slot, std::move(tx));
    wait.receivers.insert_or_assign(slot, std::move(rx));
  }
  const std::optional<procedure::schema::UnitConfig>& config = procedure.unit;

  // Sends the slot's unit once; a repeated slot key's later entries find
  // the sender gone and drop theirs.
  auto deliver = [&](const std::string& slot, UnitInfo unit) {
    auto it = senders.find(slot);
    if (it == senders.end()) return;
    (void)it->second.send(std::move(unit));
    senders.erase(it);
  };

  if (prefill_units) {
    static const FieldMap kNoFields;
    for (const std::string& slot : slots) {
      auto it = prefill_units->find(slot);
      // A slot missing from the prefill map counts as one with no fields: it gets empty serial and
      // part numbers, and the form's rules decide whether that is allowed. Both branches are const
      // lvalues, so no map is copied.
      UnitInfo unit = unit_from_fields(it == prefill_units->end() ? kNoFields : it->second, true, "complete");
      // Checked before the event is sent, so a refused unit is not announced and the slots after
      // it are not looked at.
      if (Status<> ok = types::validate_unit_info(unit, config); !ok) return std::unexpected(std::move(ok.error()));
      emit_event(app, auto_event(execution_id, slot, config, unit));
      deliver(slot, std::move(unit));
    }
    return wait;
  }
  if (config && config->auto_identify) {
    // Built once because it depends on the form alone; deliver() takes its unit by value, so each
    // slot gets a copy.
    const UnitInfo unit = default_unit(*config);
    for (const std::string& slot : slots) {
      emit_event(app, auto_event(execution_id, slot, config, unit));
      deliver(slot, unit);
    }
    return wait;
  }

  wait.from_operator = true;
  // Without a slot nothing waits for the operator: an entry would stay until
  // the start answers, and a stop or kill would take it for the wait.
  if (!senders.empty()) {
    // Filled before it is put in the registry, so an answer cannot meet a run with only some of
    // its slots. submit_unit_input() would otherwise take the last slot present for the last one
    // waiting and erase the entry too early.
    UnitInputsBySlot pending;
    for (auto& [slot, tx] : senders) pending.insert_or_assign(slot, types::PendingUnitInput{config, std::move(tx), std::nullopt});
    RegistryMap<UnitInputsBySlot>& map = *registry.pending_unit_inputs;
    std::lock_guard lock(map.mutex);
    map.entries.insert_or_assign(execution_id, std::move(pending));
  }
  // Sent after the entry is in place, because an answer may arrive as soon as the request is out
  // and would be refused without it. The loop goes over the list, not the map, so a repeated key
  // is asked for again.
  for (const std::string& slot : slots) emit_event(app, UnitInputRequestEvent{execution_id, slot, config});
  return wait;
}

Result<orchestrator::planning::UnitInfos> wait_for_units(UnitWait& wait, std::chrono::milliseconds limit) {
  orchestrator::planning::UnitInfos units;
  if (!wait.from_operator) {
    for (auto& [slot, rx] : wait.receivers) {
      // Needs no limit: the set-up has already sent each of these units before it returned.
      runtime::Received<UnitInfo> got = rx.recv();
      if (got.status != runtime::RecvStatus::Value)
        return std::unexpected(std::string("Unit input channel closed before receiving unit info"));
      units.insert_or_assign(slot, std::move(*got.value));
    }
    return units;
  }
  // Fixed once for all slots, so time spent on one is gone for the next. With a limit of 10 s and
  // the first slot answered after 7 s, the second has 3 s left.
  const runtime::Deadline deadline = runtime::Deadline::after(limit);
  bool closed = false;
  for (auto& [slot, rx] : wait.receivers) {
    runtime::Received<UnitInfo> got = rx.recv_until(deadline);
    if (got.status == runtime::RecvStatus::Value) {
      units.insert_or_assign(slot, std::move(*got.value));
    } else if (got.status == runtime::RecvStatus::Closed) {
      // Only noted, so the remaining receivers are still waited for. If one of them then runs into
      // the deadline, the timeout text is returned instead of the cancellation text.
      closed = true;
    } else {
      return std::unexpected(std::string("Unit input timeout: no serial number received within 5 minutes"));
    }
  }
  if (closed) return std::unexpected(std::string("Execution cancelled during unit identification"));
  return units;
}

Status<> submit_unit_input(std::string execution_id, std::string slot_id, FieldMap unit_data,
                           OrchestratorState& orchestrator_state) {
  ZR_LOG(Trace, kLogTarget, "Submitting unit info for execution '{}' slot '{}': {}", execution_id, slot_id,
         debug_form(unit_data));
  UnitInfo unit = unit_from_fields(unit_data, false, "active");
  std::optional<runtime::OneShotSender<UnitInfo>> sender;
  {
    RegistryMap<UnitInputsBySlot>& map = *orchestrator_state.pending_unit_inputs;
    std::lock_guard lock(map.mutex);
    auto run = map.entries.find(execution_id);
    // The default iterator only fills the gap for an unknown run. The condition below tests `run`
    // first and stops there, so this iterator is neither compared nor dereferenced in that case.
    auto slot = run == map.entries.end() ? UnitInputsBySlot::iterator{} : run->second.find(slot_id);
    if (run == map.entries.end() || slot == run->second.end() || !slot->second.sender)
      return std::unexpected(fmt::format(
          "No pending unit input request for execution '{}' slot '{}': may have already been submitted or timed out",
          execution_id, slot_id));
    // Both checks come before the sender is touched, so a refused answer leaves the entry as it
    // was. They run under the lock, so two slots answered at once cannot both claim the same
    // serial.
    if (Status<> ok = types::validate_unit_info(unit, slot->second.unit_config); !ok) return ok;
    if (Status<> ok = check_serials_unique(unit, slot_id, run->second, slot->second.unit_config); !ok) return ok;
    sender = std::move(slot->second.sender);
    // Moving from an optional leaves it engaged, so it has to be reset: has_value() below and the
    // `!sender` test of a second answer both read an empty sender as "already answered".
    slot->second.sender.reset();
    // A copy, because the unit itself is sent below. This one stays for check_serials_unique() to
    // compare the answers of later slots with.
    slot->second.answered = unit;
    // The run's entry goes with its last unanswered slot.
    bool waiting = false;
    // With slots "a" and "b", the answer for "a" finds the sender of "b" still there and keeps the
    // entry; the answer for "b" finds none and erases it. Erasing ends `run` and `slot`, so the
    // code after the lock uses only locals.
    for (const auto& [key, pending] : run->second) waiting = waiting || pending.sender.has_value();
    if (!waiting) map.entries.erase(run);
  }
  // The send fails when the receiving end is gone, for example after the wait timed out and its
  // UnitWait was destroyed. The slot has been marked answered by then, so the same answer cannot
  // be tried again.
  if (!sender || !sender->send(std::move(unit)))
    return std::unexpected(std::string("Failed to send unit input: execution may have been cancelled"));
  return {};
}

}  // namespace zr::execution::commands
