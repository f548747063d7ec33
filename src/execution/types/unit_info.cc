/*
 * Converts a unit to and from its document form, driven by one field table. Reading, the JSON
 * tree, the streamed JSON and the exported description all walk that table, so a change to it
 * changes all four together. Sub-units need their own reader, which the table reaches through a
 * policy type.
 */
#include "execution/types/unit_info.h"

#include <tuple>
#include <utility>

#include "contract/describe.h"
#include "serde/fields.h"

namespace zr::execution::types {
namespace {

using SubUnits = std::map<std::string, std::string>;

serde::DResult<std::optional<SubUnits>> read_sub_units(serde::Ctx& c, const doc::Node& n) {
  // Null gives an absent map, while an empty map node gives a present, empty one; validation tells
  // the two apart.
  if (serde::is_null(c, n)) return std::optional<SubUnits>{};
  if (n.kind != doc::Kind::Map) return std::unexpected(c.invalid_type(n, "a map"));
  SubUnits out;
  for (const auto& [key, value] : n.entries) {
    std::string name = TRY(serde::read_string(c, key));
    // While this scope lives, an error in the value carries the sub-unit's key in its path, as in
    // `sub_units.a`.
    serde::PathScope scope(c, name);
    // Should `entries` hold a key twice, the later value wins.
    out.insert_or_assign(std::move(name), TRY(serde::read_string(c, value)));
  }
  return std::optional<SubUnits>(std::move(out));
}

// Sub-units: a map of texts, read as above.
struct SubUnitsPolicy : serde::MapPolicy<serde::TextPolicy> {
  using value_type = SubUnits;
  static serde::DResult<std::optional<SubUnits>> read_opt(serde::Ctx& c, const doc::Node& n) {
    return read_sub_units(c, n);
  }
};

// Read in object or array form; every key is written, null when absent.
constexpr auto kUnitInfoFields = std::tuple{
    serde::field("serial_number", &UnitInfo::serial_number, serde::text).nullable(),
    serde::field("part_number", &UnitInfo::part_number, serde::text).nullable(),
    serde::field("revision_number", &UnitInfo::revision_number, serde::text).nullable(),
    serde::field("batch_number", &UnitInfo::batch_number, serde::text).nullable(),
    serde::field("sub_units", &UnitInfo::sub_units, SubUnitsPolicy{})
        .nullable()
        .doc("Sub-units as label -> serial_number mapping"),
    serde::field("status", &UnitInfo::status, serde::text).required(),
};

}  // namespace

serde::DResult<UnitInfo> UnitInfo::read(serde::Ctx& c, const doc::Node& node) {
  UnitInfo u;
  // A failure returns from here, so a partly filled `u` never reaches the caller.
  TRY(serde::read_fields_or_array(c, node, "UnitInfo", u, kUnitInfoFields));
  return u;
}

doc::Node UnitInfo::to_json() const { return serde::to_tree(*this, kUnitInfoFields, doc::Format::Json); }

void UnitInfo::write_json(doc::JsonWriter& w) const { serde::write_fields(w, *this, kUnitInfoFields); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(UnitInfo, "execution::types", "UnitInfo", ZR_NODOC, return record(serde::describe_fields(c, kUnitInfoFields));)

}  // namespace zr::execution::types
