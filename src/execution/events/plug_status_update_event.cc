/*
 * Gives the plug status event its two renderings, JSON for the front end and a one-line debug
 * text, and describes its types to the contract. Both renderings turn enumerators into text by
 * using the enumerator's number as an index into a name array. JSON and the contract description
 * share one field table, whereas debug_string() spells out its fields by hand, so a new field has
 * to be added in both places.
 */
#include "execution/events/plug_status_update_event.h"

#include <fmt/format.h>

#include <cstddef>
#include <tuple>

#include "contract/describe.h"
#include "execution/events/json_fields.h"
#include "serde/decode.h"

namespace zr::execution::events {
namespace {

// These arrays run parallel to the enumerators in the header. Inserting or reordering an
// enumerator without the same change here shifts the names after it.
constexpr std::array<std::string_view, 2> kScopeDebug = {"All", "Each"};
constexpr std::array<std::string_view, 3> kStageDebug = {"Setup", "Teardown", "Manual"};
constexpr std::array<std::string_view, 6> kStatusDebug = {"Idle",        "Initializing", "Active",
                                                          "Destructing", "Error",        "Skipped"};

// The enumerators are numbered from 0 without gaps, so PlugStage::Manual is 2 and picks the third
// name. The index is not checked, so v must be a declared enumerator.
template <class E, size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, E v) {
  return names[static_cast<size_t>(v)];
}

}  // namespace

std::string_view to_string(PlugScope v) { return name_of(kPlugScopeNames, v); }
std::string_view to_string(PlugStage v) { return name_of(kPlugStageNames, v); }
std::string_view to_string(PlugStatusValue v) { return name_of(kPlugStatusValueNames, v); }
std::string_view debug_name(PlugScope v) { return name_of(kScopeDebug, v); }
std::string_view debug_name(PlugStage v) { return name_of(kStageDebug, v); }
std::string_view debug_name(PlugStatusValue v) { return name_of(kStatusDebug, v); }

namespace {

// Tuple order sets the JSON key order, and slot_id is the one field that may be null.
constexpr auto kPlugStatusFields = std::tuple{
    serde::field("plug_key", &PlugStatusUpdateEvent::plug_key, serde::text).required(),
    serde::field("plug_name", &PlugStatusUpdateEvent::plug_name, serde::text).required(),
    serde::field("scope", &PlugStatusUpdateEvent::scope, serde::enumeration<PlugScope>).required(),
    serde::field("slot_id", &PlugStatusUpdateEvent::slot_id, serde::text).nullable(),
    serde::field("stage", &PlugStatusUpdateEvent::stage, serde::enumeration<PlugStage>).required(),
    serde::field("status", &PlugStatusUpdateEvent::status, serde::enumeration<PlugStatusValue>).required(),
};

}  // namespace

doc::Node PlugStatusUpdateEvent::to_json() const { return serde::to_tree(*this, kPlugStatusFields, doc::Format::Json); }

std::string PlugStatusUpdateEvent::debug_string() const {
  // The Some/None wrapper keeps an absent slot apart from a slot whose text is "None", which would
  // appear as Some("None").
  const std::string slot = slot_id ? fmt::format("Some({})", serde::debug_quoted(*slot_id)) : std::string("None");
  // Doubled braces are fmt's escape for one literal brace.
  return fmt::format(
      "PlugStatusUpdateEvent {{ plug_key: {}, plug_name: {}, scope: {}, slot_id: {}, stage: {}, status: {} }}",
      serde::debug_quoted(plug_key), serde::debug_quoted(plug_name), debug_name(scope), slot, debug_name(stage),
      debug_name(status));
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(PlugStatusUpdateEvent, "execution::events", "PlugStatusUpdateEvent", ZR_NODOC,
            return record(serde::describe_fields(c, kPlugStatusFields));)
ZR_DESCRIBE(PlugScope, "execution::events", "PlugScope", ZR_NODOC,
            return string_enum(kPlugScopeNames);)
ZR_DESCRIBE(PlugStage, "execution::events", "PlugStage", ZR_NODOC,
            return string_enum(kPlugStageNames);)
ZR_DESCRIBE(PlugStatusValue, "execution::events", "PlugStatusValue", ZR_NODOC,
            return string_enum(kPlugStatusValueNames);)

}  // namespace zr::execution::events
