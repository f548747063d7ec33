/*
 * Reads, writes, validates and describes the unit section of a phase: the identification fields
 * and the list of sub-units. Each record has one constexpr table tying its keys to struct members,
 * and the same table drives reading, writing and the exported description, so a change to an entry
 * reaches all three. UnitConfig::validate() walks its table too, which is how the rule for the
 * sub-unit list is run. The requirement behind auto_identify spans several fields and is checked
 * apart, by validate_auto_identify().
 */
#include "procedure/schema/unit.h"

#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "contract/describe.h"
#include "core/unicode.h"
#include "procedure/schema/text_field.h"
#include "procedure/schema/validator.h"
#include "python/identifier.h"
#include "serde/fields.h"

namespace zr::procedure::schema {
namespace {

// The texts are read untrimmed here, unlike a sub-unit's label, so a default value of blanks stays
// in the model; value_set() does its own trimming for that reason. No entry compares min_length
// with max_length.
constexpr auto kUnitFieldFields = std::tuple{
    serde::field("default_value", &UnitFieldConfig::default_value, serde::text)
        .doc("Default value pre-filled in the input field"),
    serde::field("placeholder", &UnitFieldConfig::placeholder, serde::text)
        .doc("Placeholder text shown in the input field"),
    serde::field("min_length", &UnitFieldConfig::min_length, serde::u64).doc("Minimum length for the field value"),
    serde::field("max_length", &UnitFieldConfig::max_length, serde::u64).doc("Maximum length for the field value"),
    serde::field("pattern", &UnitFieldConfig::pattern, serde::text).doc("Regex pattern for validation"),
};

// The key is written as derived when the file has none; `serial_number` is
// written as null when absent, and exported as a key the front end may
// leave out.
constexpr auto kSubUnitFields = std::tuple{
    serde::field("label", &SubUnitItemConfig::label, trimmed_text)
        .required()
        .doc("Display label for this sub-unit (e.g., \"Battery\", \"Motor\")"),
    serde::field("key", &SubUnitItemConfig::key, serde::text)
        .written_as(+[](const SubUnitItemConfig& s) { return std::optional<std::string>(s.get_key()); })
        .doc("Internal key for this sub-unit (e.g., \"battery\", \"motor\")",
             "Used for binding, reports, and internal storage",
             "If not provided, auto-generated from label (lowercase, sanitized)"),
    serde::field("serial_number", &SubUnitItemConfig::serial_number, serde::record<UnitFieldConfig>)
        .nullable()
        .exported_optional()
        .doc("Optional serial number constraints for this specific sub-unit"),
};

// `auto_identify` is written only when true (and exported as optional).
struct WrittenWhenTrue : serde::BoolPolicy {
  static bool written(bool v) { return v; }
};

// The last member stays empty because these failures carry no parameters; the key and label
// concerned are put into the message text instead.
FieldRuleError sub_unit_failure(std::string code, std::string message) {
  return FieldRuleError{std::move(code), std::move(message), {}};
}

// The sub-unit rule's first failure (see SubUnitsPolicy::check), or none.
std::optional<FieldRuleError> sub_units_failure(const SubUnitsConfig& sub_units) {
  // An empty list is a failure of its own and returns before the loops, which would otherwise find
  // nothing wrong with it.
  if (sub_units.empty()) return sub_unit_failure("empty_sub_units_items", "sub_units must have at least one item");
  std::set<std::string> seen;
  for (const auto& s : sub_units) {
    // Keys are compared in lower case, so "Motor" and "motor" count as duplicates. The effective
    // key is used, which means a given key can also collide with one derived from another label.
    std::string lowered = unicode::to_lower(s.get_key());
    // insert() reports false when the key is already in the set. The message then shows the
    // lowered key with the label of the later of the two items.
    if (!seen.insert(lowered).second)
      return sub_unit_failure("duplicate_sub_unit_key",
                              fmt::format("Duplicate sub-unit key '{}' (from label '{}')", lowered, s.label));
  }
  // A separate second pass makes any duplicate take precedence over an invalid key. With the keys
  // "1a", "b" and "B" the result is the duplicate "b", although "1a" comes first in the list.
  for (const auto& s : sub_units) {
    // The key is tested and quoted in its own case here, not lowered as in the first pass.
    std::string key = s.get_key();
    if (!python::identifier::is_valid_python_identifier(key))
      return sub_unit_failure("invalid_sub_unit_key",
                              fmt::format("Sub-unit key '{}' (from label '{}') is not a valid Python identifier",
                                          key, s.label));
  }
  return std::nullopt;
}

// The list of sub-units, exported under its own name. Its rule is the
// list's: the report nested under the field's key holds the failure under
// that key again (the bare list stands for a record of one field of that
// name: unit.sub_units.sub_units).
struct SubUnitsPolicy : serde::ListPolicy<serde::RecordPolicy<SubUnitItemConfig>> {
  // Refers to the list by its exported type name; the alias registered at the end for
  // SubUnitsConfig supplies the definition.
  static contract::Datatype describe(contract::TypeCollection& c) { return c.reference<SubUnitsConfig>(); }
  static void check(FieldRuleErrors& errors, std::string_view field, const SubUnitsConfig& sub_units) {
    FieldRuleErrors own;
    if (auto failure = sub_units_failure(sub_units)) own.add(field, std::move(*failure));
    errors.add_nested(field, std::move(own));
  }
};

// The entry for auto_identify only reads and writes the flag. What its description demands of the
// two default values is enforced in validate_auto_identify().
constexpr auto kUnitFields = std::tuple{
    serde::field("auto_identify", &UnitConfig::auto_identify, WrittenWhenTrue{})
        .doc("When true, automatically submit unit identification using default_value fields.",
             "Requires serial_number.default_value and part_number.default_value to be set."),
    serde::field("serial_number", &UnitConfig::serial_number, serde::record<UnitFieldConfig>)
        .doc("Serial number field configuration"),
    serde::field("part_number", &UnitConfig::part_number, serde::record<UnitFieldConfig>)
        .doc("Part number field configuration"),
    serde::field("revision_number", &UnitConfig::revision_number, serde::record<UnitFieldConfig>)
        .doc("Revision number field configuration (optional)"),
    serde::field("batch_number", &UnitConfig::batch_number, serde::record<UnitFieldConfig>)
        .doc("Batch number field configuration (optional)"),
    serde::field("sub_units", &UnitConfig::sub_units, SubUnitsPolicy{}).doc("Sub-units configuration (optional)"),
};

// A pre-filled value counts when it is there and not blank.
bool value_set(const std::optional<UnitFieldConfig>& f) {
  // The order of the conditions matters: the field and then its default value must be known to
  // exist before the text is dereferenced. A default of "  " trims to empty and counts as not set.
  return f && f->default_value && !unicode::trim(*f->default_value).empty();
}

}  // namespace

serde::DResult<UnitFieldConfig> UnitFieldConfig::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<UnitFieldConfig>(c, n, "UnitFieldConfig", kUnitFieldFields);
}

doc::Node UnitFieldConfig::to_yaml_node() const { return serde::to_tree(*this, kUnitFieldFields, doc::Format::Yaml); }
doc::Node UnitFieldConfig::to_json() const { return serde::to_tree(*this, kUnitFieldFields, doc::Format::Yaml); }

// A missing key stays absent in the model; get_key() works it out on each call. Writing stores the
// derived key, so after the next read it is fixed and no longer follows changes to the label.
serde::DResult<SubUnitItemConfig> SubUnitItemConfig::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<SubUnitItemConfig>(c, n, "SubUnitItemConfig", kSubUnitFields);
}

// A present key is returned untouched, even when empty, and is left for the sub-unit rule to
// refuse. Otherwise the label is lowered and turned into an identifier: "Serial Number" gives
// "serial_number".
std::string SubUnitItemConfig::get_key() const {
  if (key) return *key;
  return python::identifier::to_python_identifier(unicode::to_lower(label));
}

doc::Node SubUnitItemConfig::to_yaml_node() const { return serde::to_tree(*this, kSubUnitFields, doc::Format::Yaml); }
doc::Node SubUnitItemConfig::to_json() const { return serde::to_tree(*this, kSubUnitFields, doc::Format::Yaml); }

serde::DResult<UnitConfig> UnitConfig::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<UnitConfig>(c, n, "UnitConfig", kUnitFields);
}

doc::Node UnitConfig::to_yaml_node() const { return serde::to_tree(*this, kUnitFields, doc::Format::Yaml); }
doc::Node UnitConfig::to_json() const { return serde::to_tree(*this, kUnitFields, doc::Format::Yaml); }

// Covers only the rules attached to the table's fields. A caller that also needs the auto_identify
// requirement has to call validate_auto_identify() as well.
FieldRuleErrors UnitConfig::validate() const { return check_fields(*this, kUnitFields); }

// With the flag off, missing or blank defaults are accepted. With it on, the serial number is
// checked first, so when both defaults are missing only the serial number's message is returned.
// Revision and batch number are not required.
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
            return record(serde::describe_fields(c, kUnitFieldFields));)
ZR_DESCRIBE(SubUnitItemConfig, "procedure::schema", "SubUnitItemConfig",
            ZR_DOC("Configuration for a specific sub-unit with custom label and constraints"),
            return record(serde::describe_fields(c, kSubUnitFields));)
ZR_DESCRIBE(SubUnitsConfig, "procedure::schema", "SubUnitsConfig",
            ZR_DOC("Configuration for sub-units collection (transparent wrapper for direct array serialization)"),
            return alias(list(c.reference<SubUnitItemConfig>()));)
ZR_DESCRIBE(UnitConfig, "procedure::schema", "UnitConfig", ZR_NODOC, return record(serde::describe_fields(c, kUnitFields));)

}  // namespace zr::procedure::schema
