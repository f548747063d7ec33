#include "procedure/schema/unit.h"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "contract/describe.h"
#include "core/unicode.h"
#include "procedure/schema/text_field.h"
#include "python/identifier.h"

namespace zr::procedure::schema {
namespace {

using serde::DStatus;

serde::DResult<std::optional<UnitFieldConfig>> read_opt_field(serde::Ctx& c, const doc::Node& n) {
  return serde::read_opt<UnitFieldConfig>(c, n, UnitFieldConfig::read);
}

void add_opt_text(doc::Node& m, std::string_view key, const std::optional<std::string>& v) {
  if (v) m.add(key, doc::Node::string(*v));
}

doc::Node field_node(const UnitFieldConfig& f) {
  doc::Node m = doc::Node::map();
  add_opt_text(m, "default_value", f.default_value);
  add_opt_text(m, "placeholder", f.placeholder);
  if (f.min_length) m.add("min_length", doc::Node::u64(*f.min_length));
  if (f.max_length) m.add("max_length", doc::Node::u64(*f.max_length));
  add_opt_text(m, "pattern", f.pattern);
  return m;
}

doc::Node sub_unit_node(const SubUnitItemConfig& s) {
  doc::Node m = doc::Node::map();
  m.add("label", doc::Node::string(s.label));
  m.add("key", doc::Node::string(s.get_key()));
  m.add("serial_number", s.serial_number ? field_node(*s.serial_number) : doc::Node::null());
  return m;
}

doc::Node unit_node(const UnitConfig& u) {
  doc::Node m = doc::Node::map();
  if (u.auto_identify) m.add("auto_identify", doc::Node::boolean(true));
  if (u.serial_number) m.add("serial_number", field_node(*u.serial_number));
  if (u.part_number) m.add("part_number", field_node(*u.part_number));
  if (u.revision_number) m.add("revision_number", field_node(*u.revision_number));
  if (u.batch_number) m.add("batch_number", field_node(*u.batch_number));
  if (u.sub_units) {
    doc::Node list = doc::Node::seq();
    for (const auto& s : *u.sub_units) list.push(sub_unit_node(s));
    m.add("sub_units", std::move(list));
  }
  return m;
}

FieldRuleError sub_unit_failure(std::string code, std::string message) {
  return FieldRuleError{std::move(code), std::move(message), {}};
}

// A pre-filled value counts when it is there and not blank.
bool value_set(const std::optional<UnitFieldConfig>& f) {
  return f && f->default_value && !unicode::trim(*f->default_value).empty();
}

}  // namespace

serde::DResult<UnitFieldConfig> UnitFieldConfig::read(serde::Ctx& c, const doc::Node& n) {
  UnitFieldConfig f;
  TRY(serde::read_record(c, n, "UnitFieldConfig", {
      {"default_value", [&](const doc::Node& v) -> DStatus {
         f.default_value = TRY(serde::read_opt_string(c, v));
         return {};
       }},
      {"placeholder", [&](const doc::Node& v) -> DStatus {
         f.placeholder = TRY(serde::read_opt_string(c, v));
         return {};
       }},
      {"min_length", [&](const doc::Node& v) -> DStatus {
         f.min_length = TRY(serde::read_opt_u64(c, v));
         return {};
       }},
      {"max_length", [&](const doc::Node& v) -> DStatus {
         f.max_length = TRY(serde::read_opt_u64(c, v));
         return {};
       }},
      {"pattern", [&](const doc::Node& v) -> DStatus {
         f.pattern = TRY(serde::read_opt_string(c, v));
         return {};
       }},
  }));
  return f;
}

doc::Node UnitFieldConfig::to_yaml_node() const { return field_node(*this); }
doc::Node UnitFieldConfig::to_json() const { return field_node(*this); }

serde::DResult<SubUnitItemConfig> SubUnitItemConfig::read(serde::Ctx& c, const doc::Node& n) {
  SubUnitItemConfig s;
  TRY(serde::read_record(c, n, "SubUnitItemConfig", {
      {"label", [&](const doc::Node& v) -> DStatus {
         s.label = TRY(read_trimmed(c, v));
         return {};
       }, true},
      {"key", [&](const doc::Node& v) -> DStatus {
         s.key = TRY(serde::read_opt_string(c, v));
         return {};
       }},
      {"serial_number", [&](const doc::Node& v) -> DStatus {
         s.serial_number = TRY(read_opt_field(c, v));
         return {};
       }},
  }));
  return s;
}

std::string SubUnitItemConfig::get_key() const {
  if (key) return *key;
  return python::identifier::to_python_identifier(unicode::to_lower(label));
}

doc::Node SubUnitItemConfig::to_yaml_node() const { return sub_unit_node(*this); }
doc::Node SubUnitItemConfig::to_json() const { return sub_unit_node(*this); }

FieldRuleErrors validate_sub_units(const SubUnitsConfig& sub_units) {
  FieldRuleErrors e;
  if (sub_units.empty()) {
    e.add("sub_units", sub_unit_failure("empty_sub_units_items", "sub_units must have at least one item"));
    return e;
  }
  std::set<std::string> seen;
  for (const auto& s : sub_units) {
    std::string lowered = unicode::to_lower(s.get_key());
    if (!seen.insert(lowered).second) {
      e.add("sub_units", sub_unit_failure("duplicate_sub_unit_key",
                                          fmt::format("Duplicate sub-unit key '{}' (from label '{}')",
                                                      lowered, s.label)));
      return e;
    }
  }
  for (const auto& s : sub_units) {
    std::string key = s.get_key();
    if (!python::identifier::is_valid_python_identifier(key)) {
      e.add("sub_units",
            sub_unit_failure("invalid_sub_unit_key",
                             fmt::format("Sub-unit key '{}' (from label '{}') is not a valid Python identifier",
                                         key, s.label)));
      return e;
    }
  }
  return e;
}

serde::DResult<UnitConfig> UnitConfig::read(serde::Ctx& c, const doc::Node& n) {
  UnitConfig u;
  TRY(serde::read_record(c, n, "UnitConfig", {
      {"auto_identify", [&](const doc::Node& v) -> DStatus {
         u.auto_identify = TRY(serde::read_bool(c, v));
         return {};
       }},
      {"serial_number", [&](const doc::Node& v) -> DStatus {
         u.serial_number = TRY(read_opt_field(c, v));
         return {};
       }},
      {"part_number", [&](const doc::Node& v) -> DStatus {
         u.part_number = TRY(read_opt_field(c, v));
         return {};
       }},
      {"revision_number", [&](const doc::Node& v) -> DStatus {
         u.revision_number = TRY(read_opt_field(c, v));
         return {};
       }},
      {"batch_number", [&](const doc::Node& v) -> DStatus {
         u.batch_number = TRY(read_opt_field(c, v));
         return {};
       }},
      {"sub_units", [&](const doc::Node& v) -> DStatus {
         u.sub_units = TRY(serde::read_opt_list<SubUnitItemConfig>(c, v, SubUnitItemConfig::read));
         return {};
       }},
  }));
  return u;
}

doc::Node UnitConfig::to_yaml_node() const { return unit_node(*this); }
doc::Node UnitConfig::to_json() const { return unit_node(*this); }

FieldRuleErrors UnitConfig::validate() const {
  FieldRuleErrors e;
  if (sub_units) e.add_nested("sub_units", validate_sub_units(*sub_units));
  return e;
}

Status<> UnitConfig::validate_auto_identify() const {
  if (!auto_identify) return {};
  if (!value_set(serial_number))
    return std::unexpected(std::string("auto_identify requires serial_number.default_value to be set"));
  if (!value_set(part_number))
    return std::unexpected(std::string("auto_identify requires part_number.default_value to be set"));
  return {};
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(UnitFieldConfig, "procedure::schema", "UnitFieldConfig", ZR_NODOC,
            return record({
                opt_null("default_value", text(), {"Default value pre-filled in the input field"}),
                opt_null("placeholder", text(), {"Placeholder text shown in the input field"}),
                opt_null("min_length", u64(), {"Minimum length for the field value"}),
                opt_null("max_length", u64(), {"Maximum length for the field value"}),
                opt_null("pattern", text(), {"Regex pattern for validation"}),
            });)
ZR_DESCRIBE(SubUnitItemConfig, "procedure::schema", "SubUnitItemConfig",
            ZR_DOC("Configuration for a specific sub-unit with custom label and constraints"),
            return record({
                req("label", text(), {"Display label for this sub-unit (e.g., \"Battery\", \"Motor\")"}),
                opt_null("key", text(),
                         {"Internal key for this sub-unit (e.g., \"battery\", \"motor\")",
                          "Used for binding, reports, and internal storage",
                          "If not provided, auto-generated from label (lowercase, sanitized)"}),
                opt_null("serial_number", c.reference<UnitFieldConfig>(),
                         {"Optional serial number constraints for this specific sub-unit"}),
            });)
ZR_DESCRIBE(SubUnitsConfig, "procedure::schema", "SubUnitsConfig",
            ZR_DOC("Configuration for sub-units collection (transparent wrapper for direct array serialization)"),
            return alias(list(c.reference<SubUnitItemConfig>()));)
// `auto_identify` is exported as optional: the writer leaves it out when false.
ZR_DESCRIBE(UnitConfig, "procedure::schema", "UnitConfig", ZR_NODOC,
            return record({
                opt("auto_identify", boolean(),
                    {"When true, automatically submit unit identification using default_value fields.",
                     "Requires serial_number.default_value and part_number.default_value to be set."}),
                opt_null("serial_number", c.reference<UnitFieldConfig>(), {"Serial number field configuration"}),
                opt_null("part_number", c.reference<UnitFieldConfig>(), {"Part number field configuration"}),
                opt_null("revision_number", c.reference<UnitFieldConfig>(),
                         {"Revision number field configuration (optional)"}),
                opt_null("batch_number", c.reference<UnitFieldConfig>(),
                         {"Batch number field configuration (optional)"}),
                opt_null("sub_units", c.reference<SubUnitsConfig>(), {"Sub-units configuration (optional)"}),
            });)

}  // namespace zr::procedure::schema
