/*
 * Checks a unit against the configured rules and returns the first failure as a message. The
 * whole-unit check walks the number fields in a fixed order and then the sub-units; both kinds of
 * value end in one shared helper for length and pattern. Callers of that helper trim the value and
 * refuse blanks first, because it does neither.
 */
#include "execution/types/unit_validation.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "core/unicode.h"

namespace zr::execution::types {
namespace {

using procedure::schema::UnitFieldConfig;

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Length bounds and pattern of a trimmed, non-empty value.
Status<> check_trimmed(std::string_view label, std::string_view t, const UnitFieldConfig& rules) {
  // `size()` counts bytes: a text of two é letters has size 4, so it passes a minimum of 4 but
  // fails a maximum of 3.
  if (rules.min_length && t.size() < *rules.min_length)
    return fail(fmt::format("{} must be at least {} characters (got {})", label, *rules.min_length, t.size()));
  if (rules.max_length && t.size() > *rules.max_length)
    return fail(fmt::format("{} must be at most {} characters (got {})", label, *rules.max_length, t.size()));
  if (rules.pattern) {
    RE2::Options options;
    // RE2 otherwise logs a pattern it cannot compile; the error goes into the returned message
    // instead.
    options.set_log_errors(false);
    RE2 re(*rules.pattern, options);
    if (!re.ok()) return fail(fmt::format("Invalid validation pattern for {}: {}", label, re.error()));
    if (!RE2::PartialMatch(re2::StringPiece(t.data(), t.size()), re))
      return fail(fmt::format("{} does not match required format: {}", label, *rules.pattern));
  }
  return {};
}

}  // namespace

Status<> validate_unit_field(std::string_view label, const std::optional<std::string>& value,
                             const UnitFieldConfig& rules, bool required) {
  if (required) {
    if (!value) return fail(fmt::format("{} is required", label));
    if (unicode::trim(*value).empty()) return fail(fmt::format("{} cannot be empty", label));
  }
  if (!value) return {};
  std::string_view t = unicode::trim(*value);
  // A required blank value has already been refused above with the shorter message, so only an
  // optional one gets here.
  if (t.empty()) return fail(fmt::format("{} cannot be empty or contain only whitespace", label));
  return check_trimmed(label, t, rules);
}

Status<> validate_unit_info(const UnitInfo& unit,
                            const std::optional<procedure::schema::UnitConfig>& config) {
  if (!config) return {};
  // The reference members avoid copying; they point into `config` and `unit`, which outlive the
  // array.
  struct NumberField {
    const std::optional<UnitFieldConfig>& rules;
    const std::optional<std::string>& value;
    std::string_view label;
    bool required;
  };
  const NumberField numbers[] = {
      {config->serial_number, unit.serial_number, "Serial Number", true},
      {config->part_number, unit.part_number, "Part Number", true},
      {config->revision_number, unit.revision_number, "Revision Number", false},
      {config->batch_number, unit.batch_number, "Batch Number", false},
  };
  // TRY returns from the whole function, so the array's order decides which failure is reported.
  for (const NumberField& f : numbers)
    if (f.rules) TRY(validate_unit_field(f.label, f.value, *f.rules, f.required));

  if (!config->sub_units) return {};
  const auto& expected = *config->sub_units;
  // An absent map fails even when the configured list is empty; a present, empty map would pass.
  if (!unit.sub_units) return fail(fmt::format("Expected {} sub-units but got none", expected.size()));
  const auto& given = *unit.sub_units;
  // With equal counts and distinct configured keys, finding each key below also rules out extras:
  // given battery and x for battery and mb, the counts match but mb is missing.
  if (given.size() != expected.size())
    return fail(fmt::format("Expected {} sub-units but got {}", expected.size(), given.size()));
  for (const auto& item : expected) {
    std::string key = item.get_key();
    auto it = given.find(key);
    if (it == given.end()) return fail(fmt::format("Missing sub-unit '{}' (key: {})", item.label, key));
    std::string_view t = unicode::trim(it->second);
    if (t.empty()) return fail(fmt::format("{} serial number is required", item.label));
    // Without rules for the item, any serial number that is not blank passes.
    if (item.serial_number) TRY(check_trimmed(item.label, t, *item.serial_number));
  }
  return {};
}

}  // namespace zr::execution::types
