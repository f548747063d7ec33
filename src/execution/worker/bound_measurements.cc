/*
 * An answer's bound values pass through here in two steps: extract_bound_measurements() parses the
 * JSON text and splits the unit from the other keys, and bound_values_to_measurements() later
 * turns those keys into measurements. Both the outer text and a "__unit__" given as text go
 * through parse_object(), so the same checks hold for each. Failure is told by an empty optional,
 * with no reason attached.
 */
#include "execution/worker/bound_measurements.h"

#include <map>

#include "core/time.h"
#include "doc/json.h"
#include "measurements/record_readers.h"
#include "serde/decode.h"

namespace zr::execution::worker {
namespace {

using measurements::JsonObject;
using measurements::JsonValue;
using measurements::MeasurementValue;

// A JSON object with its keys sorted and checked (a repeated key at any
// depth makes it unusable).
std::optional<doc::Node> read_object(const doc::Node& node) {
  // Arrays and plain values stop here, so callers may use `entries` without looking at the kind
  // again.
  if (node.kind != doc::Kind::Map) return std::nullopt;
  serde::Ctx c(doc::Format::Json);
  serde::DResult<doc::Node> sorted = measurements::read_json_value(c, node);
  if (!sorted) return std::nullopt;
  return std::move(*sorted);
}

std::optional<doc::Node> parse_object(std::string_view text) {
  Result<doc::Node> parsed = doc::parse_json(text);
  if (!parsed) return std::nullopt;
  return read_object(*parsed);
}

// Returns a pointer into `object`, valid only while that node lives and is not changed; null means
// the key is absent.
const doc::Node* member(const doc::Node& object, std::string_view key) {
  for (const doc::MapEntry& e : object.entries) {
    if (e.first.text == key) return &e.second;
  }
  return nullptr;
}

// A value of another kind counts as absent: a part number of 7 is not turned into "7".
std::optional<std::string> text_member(const doc::Node& object, std::string_view key) {
  const doc::Node* v = member(object, key);
  if (!v || v->kind != doc::Kind::String) return std::nullopt;
  return v->text;
}

types::UnitInfo unit_from(const doc::Node& object) {
  types::UnitInfo unit;
  unit.serial_number = text_member(object, "serial_number");
  unit.batch_number = text_member(object, "batch_number");
  unit.part_number = text_member(object, "part_number");
  unit.revision_number = text_member(object, "revision_number");
  if (const doc::Node* subs = member(object, "sub_units"); subs && subs->kind == doc::Kind::Map) {
    std::map<std::string, std::string> found;
    for (const doc::MapEntry& e : subs->entries) {
      // Entries that are not texts are skipped one by one, so {"a":"S-A","b":2} keeps just "a".
      if (e.second.kind == doc::Kind::String) found[e.first.text] = e.second.text;
    }
    if (!found.empty()) unit.sub_units = std::move(found);
  }
  unit.status = "tested";
  return unit;
}

// The three number kinds fold into one numeric value, so an integer 2 equals 2.0 afterwards. Array
// items and object members are wrapped as JSON nodes, not converted in turn.
MeasurementValue value_of(const doc::Node& v) {
  switch (v.kind) {
    case doc::Kind::Null:
      return MeasurementValue::null();
    case doc::Kind::Bool:
      return MeasurementValue::boolean(v.b);
    case doc::Kind::UInt:
    case doc::Kind::Int:
    case doc::Kind::Float:
      return MeasurementValue::numeric(v.as_f64());
    case doc::Kind::String:
      return MeasurementValue::string(v.text);
    case doc::Kind::Seq: {
      std::vector<JsonValue> items;
      items.reserve(v.items.size());
      for (const doc::Node& item : v.items) items.push_back(JsonValue{item});
      return MeasurementValue::array(std::move(items));
    }
    case doc::Kind::Map: {
      JsonObject entries;
      entries.reserve(v.entries.size());
      for (const doc::MapEntry& e : v.entries) entries.emplace_back(e.first.text, JsonValue{e.second});
      return MeasurementValue::object(std::move(entries));
    }
  }
  return MeasurementValue::null();
}

}  // namespace

std::optional<BoundAnswer> extract_bound_measurements(const features::operator_ui::UiAnswer& answer) {
  auto it = answer.find("__bound_measurements__");
  if (it == answer.end()) return std::nullopt;
  std::optional<doc::Node> object = parse_object(it->second);
  // Text "{}" gets past this point and yields a BoundAnswer with no values and no unit, which
  // callers can tell from no answer.
  if (!object) return std::nullopt;

  BoundAnswer bound;
  for (doc::MapEntry& e : object->entries) {
    if (e.first.text != "__unit__") {
      // Key and value are moved out of the local `object`, which is not read again for this entry.
      // Appending in loop order keeps the sorted order that read_object() set up.
      bound.values.emplace_back(std::move(e.first.text), std::move(e.second));
      continue;
    }
    std::optional<doc::Node> unit_object;
    // An object here was already sorted and checked with the outer one; a text has yet to be
    // parsed. For other kinds `unit_object` stays empty and `bound.unit` is left unset.
    if (e.second.kind == doc::Kind::Map) {
      unit_object = std::move(e.second);
    } else if (e.second.kind == doc::Kind::String) {
      unit_object = parse_object(e.second.text);
    }
    if (unit_object) bound.unit = unit_from(*unit_object);
  }
  return bound;
}

std::vector<measurements::Measurement> bound_values_to_measurements(
    const std::vector<std::pair<std::string, doc::Node>>& values) {
  std::vector<measurements::Measurement> out;
  out.reserve(values.size());
  for (const auto& [key, value] : values) {
    measurements::Measurement m;
    m.name = key;
    m.value = value_of(value);
    // The clock is read once per value, so stamps within one result may differ slightly.
    m.timestamp = to_rfc3339(now_utc());
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace zr::execution::worker
