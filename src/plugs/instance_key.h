// File: plugs/instance_key.h
//
// InstanceKey names one plug instance of a run: the plug (its key in the
// procedure) and, for a per-slot plug, the slot it belongs to. The instance
// shared by all slots has no slot.
//
// Every table of plug instances and plug processes is keyed by this pair,
// never by its text: the texts of two instances can be equal (plug "psu" in
// slot "x_a" and plug "psu_x" in slot "a" both read "psu_x_a"; an all-slots
// plug "dmm_a" reads like plug "dmm" of slot "a"), the instances never are.
// text() is what log lines and events show: the plug key, or the plug key,
// "_" and the slot id.
//
// Plain value: ordered, comparable; safe on any thread.
//
// Example:
//   InstanceKey shared = InstanceKey::all("dmm");     // text "dmm"
//   InstanceKey mine = InstanceKey::each("psu", "a"); // text "psu_a"
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <utility>

namespace zr::plugs {

struct InstanceKey {
  std::string plug_key;
  // Absent for the instance shared by all slots.
  std::optional<std::string> slot_id;

  static InstanceKey all(std::string plug_key) { return {std::move(plug_key), std::nullopt}; }
  static InstanceKey each(std::string plug_key, std::string slot_id) {
    return {std::move(plug_key), std::move(slot_id)};
  }

  bool is_shared() const { return !slot_id.has_value(); }

  // InstanceKey::text()
  //
  // The plug key, or "{plug key}_{slot id}". For display only; two keys
  // with the same text may still be different instances.
  std::string text() const { return slot_id ? plug_key + "_" + *slot_id : plug_key; }

  auto operator<=>(const InstanceKey&) const = default;
  bool operator==(const InstanceKey&) const = default;
};

}  // namespace zr::plugs
