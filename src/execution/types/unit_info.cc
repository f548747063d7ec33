#include "execution/types/unit_info.h"

#include <utility>

#include "contract/describe.h"
#include "measurements/record_readers.h"
#include "procedure/schema/validator.h"

namespace zr::execution::types {
namespace {

using SubUnits = std::map<std::string, std::string>;

serde::DResult<std::optional<SubUnits>> read_sub_units(serde::Ctx& c, const doc::Node& n) {
  if (serde::is_null(c, n)) return std::optional<SubUnits>{};
  if (n.kind != doc::Kind::Map) return std::unexpected(c.invalid_type(n, "a map"));
  SubUnits out;
  for (const auto& [key, value] : n.entries) {
    std::string name = TRY(serde::read_string(c, key));
    serde::PathScope scope(c, name);
    out.insert_or_assign(std::move(name), TRY(serde::read_string(c, value)));
  }
  return std::optional<SubUnits>(std::move(out));
}

// Both writers take the same calls.
template <class W>
void emit(W& w, const UnitInfo& u) {
  auto text = [&](std::string_view key, const std::optional<std::string>& v) {
    w.key(key);
    if (v) w.string(*v);
    else w.null();
  };
  w.begin_object();
  text("serial_number", u.serial_number);
  text("part_number", u.part_number);
  text("revision_number", u.revision_number);
  text("batch_number", u.batch_number);
  w.key("sub_units");
  if (u.sub_units) {
    w.begin_object();
    for (const auto& [key, serial] : *u.sub_units) {
      w.key(key);
      w.string(serial);
    }
    w.end_object();
  } else {
    w.null();
  }
  text("status", u.status);
  w.end_object();
}

}  // namespace

serde::DResult<UnitInfo> UnitInfo::read(serde::Ctx& c, const doc::Node& node) {
  UnitInfo u;
  TRY(measurements::read_record_or_array(c, node, "UnitInfo", {
    {"serial_number", [&](const doc::Node& v) -> serde::DStatus { u.serial_number = TRY(serde::read_opt_string(c, v)); return {}; }},
    {"part_number", [&](const doc::Node& v) -> serde::DStatus { u.part_number = TRY(serde::read_opt_string(c, v)); return {}; }},
    {"revision_number", [&](const doc::Node& v) -> serde::DStatus { u.revision_number = TRY(serde::read_opt_string(c, v)); return {}; }},
    {"batch_number", [&](const doc::Node& v) -> serde::DStatus { u.batch_number = TRY(serde::read_opt_string(c, v)); return {}; }},
    {"sub_units", [&](const doc::Node& v) -> serde::DStatus { u.sub_units = TRY(read_sub_units(c, v)); return {}; }},
    {"status", [&](const doc::Node& v) -> serde::DStatus { u.status = TRY(serde::read_string(c, v)); return {}; }, true},
  }, 6));
  return u;
}

doc::Node UnitInfo::to_json() const {
  procedure::schema::detail::TreeWriter w(doc::Format::Json);
  emit(w, *this);
  return std::move(w).take();
}

void UnitInfo::write_json(doc::JsonWriter& w) const { emit(w, *this); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(UnitInfo, "execution::types", "UnitInfo", ZR_NODOC,
            return record({
                nullable("serial_number", text()),
                nullable("part_number", text()),
                nullable("revision_number", text()),
                nullable("batch_number", text()),
                nullable("sub_units", map(text()), {"Sub-units as label -> serial_number mapping"}),
                req("status", text()),
            });)

}  // namespace zr::execution::types
