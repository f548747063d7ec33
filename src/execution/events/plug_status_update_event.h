// File: execution/events/plug_status_update_event.h
//
// PlugStatusUpdateEvent is the payload of "plug-status-update-event": one
// plug instance changed state (being started, ready, failed, being torn
// down, gone, killed). With it the three enumerations it uses: PlugScope
// (which instances), PlugStage (which part of the plug's life) and
// PlugStatusValue (the state reached).
//
// JSON: every field in declared order, `slot_id` null when absent, the
// enumerations as their lower-case texts. The debug rendering is what the
// log line of the emitter shows.
//
// Plain values; safe on any thread. Built and sent only by
// plugs::emit_plug_status (plugs/plug_status.h).
//
// Example:
//   PlugStatusUpdateEvent e{"psu_a", "psu", PlugScope::Each, "a", PlugStage::Teardown, PlugStatusValue::Idle};
//   doc::write_json(e.to_json());
//   // {"plug_key":"psu_a","plug_name":"psu","scope":"each","slot_id":"a","stage":"teardown","status":"idle"}
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "contract/described.h"
#include "doc/node.h"

namespace zr::execution::events {

// PlugScope: the instance shared by all slots, or one slot's instance.
enum class PlugScope : uint8_t { All, Each };
inline constexpr std::array<std::string_view, 2> kPlugScopeNames = {"all", "each"};

// PlugStage: set-up before the jobs, tear-down (orderly or forced), or the
// clean-up of a plug started by hand outside a run.
enum class PlugStage : uint8_t { Setup, Teardown, Manual };
inline constexpr std::array<std::string_view, 3> kPlugStageNames = {"setup", "teardown", "manual"};

// PlugStatusValue: the state reached, in declared order.
enum class PlugStatusValue : uint8_t { Idle, Initializing, Active, Destructing, Error, Skipped };
inline constexpr std::array<std::string_view, 6> kPlugStatusValueNames = {"idle",        "initializing", "active",
                                                                          "destructing", "error",        "skipped"};

// to_string(): the JSON text ("all", "teardown", "skipped").
std::string_view to_string(PlugScope v);
std::string_view to_string(PlugStage v);
std::string_view to_string(PlugStatusValue v);

// debug_name(): the capitalised name of the debug rendering ("All",
// "Teardown", "Skipped").
std::string_view debug_name(PlugScope v);
std::string_view debug_name(PlugStage v);
std::string_view debug_name(PlugStatusValue v);

// PlugStatusUpdateEvent
//
// `plug_key` is the instance key's text; `plug_name` the name to show (the
// display name, the plug key or the instance key, as each emitter says).
struct PlugStatusUpdateEvent {
  // The event name: the payload type's name in kebab case.
  static constexpr std::string_view kEventName = "plug-status-update-event";

  std::string plug_key;
  std::string plug_name;
  PlugScope scope = PlugScope::All;
  std::optional<std::string> slot_id;
  PlugStage stage = PlugStage::Setup;
  PlugStatusValue status = PlugStatusValue::Idle;

  doc::Node to_json() const;

  // PlugStatusUpdateEvent::debug_string()
  //
  // PlugStatusUpdateEvent { plug_key: "psu", plug_name: "PSU", scope: All,
  // slot_id: None, stage: Setup, status: Active } on one line; texts quoted
  // and escaped, a slot as Some("a").
  std::string debug_string() const;

  bool operator==(const PlugStatusUpdateEvent&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const PlugStatusUpdateEvent*);
const contract::TypeDesc& describe(const PlugScope*);
const contract::TypeDesc& describe(const PlugStage*);
const contract::TypeDesc& describe(const PlugStatusValue*);

}  // namespace zr::execution::events
