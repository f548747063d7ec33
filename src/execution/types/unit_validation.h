// File: execution/types/unit_validation.h
//
// The checks of a unit under test against the procedure's `unit` section:
// required and blank fields, length bounds, patterns, and the sub-unit
// list. Each returns the first failure as the operator's message, which the
// run control hands on unchanged.
//
// Rules: values are trimmed of Unicode white space (both ends) for checking
// only; lengths count the UTF-8 bytes of the trimmed text although the
// messages say "characters", and bounds are inclusive; a pattern is searched
// for anywhere in the trimmed text (it anchors itself if it must), compiled
// anew at every check with RE2, so a bad pattern only shows for a value that
// reaches it. Pure functions (no logging, no state); safe on any thread.
//
// Example:
//   if (auto ok = validate_unit_info(unit, procedure.unit); !ok) return ok.error();
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "execution/types/unit_info.h"
#include "procedure/schema/unit.h"

namespace zr::execution::types {

// validate_unit_info()
//
// No configuration: success. Then serial, part, revision and batch number,
// each only when the configuration declares it (labels "Serial Number",
// "Part Number", "Revision Number", "Batch Number"; the first two
// required), then the sub-units when the configuration lists them: the
// entry count must equal the configured count ("Expected {} sub-units but
// got none" / "... but got {}"), each configured key must be present
// ("Missing sub-unit '{}' (key: {})") with a serial number that is not
// blank ("{} serial number is required") and passes the sub-unit's rules.
Status<> validate_unit_info(const UnitInfo& unit,
                            const std::optional<procedure::schema::UnitConfig>& config);

// validate_unit_field()
//
// One field, stopping at the first failure: required ("{} is required",
// "{} cannot be empty"), blank ("{} cannot be empty or contain only
// whitespace"), `min_length`, `max_length`, then `pattern` ("Invalid
// validation pattern for {}: {}", "{} does not match required format: {}").
// An absent optional value passes.
Status<> validate_unit_field(std::string_view label, const std::optional<std::string>& value,
                             const procedure::schema::UnitFieldConfig& rules, bool required);

}  // namespace zr::execution::types
