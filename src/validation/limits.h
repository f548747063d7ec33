// File: validation/limits.h
//
// validate_limits(): the editor's findings for declared validators that no
// reading can ever pass (procedure/schema/validator_checks.h): a `matches`
// pattern that is not a text or does not compile ("invalid-validator-
// pattern"), an ordering operator whose limit is not a finite number
// ("invalid-validator-limit"). Each finding names the phase and the
// measurement and marks the validator's line: from the validator's first
// key (or its "{") to the end of that line. Never fails, never changes the
// procedure.
//
// Example:
//   std::vector<ValidationDiagnostic> found = validate_limits(procedure, text);
#pragma once

#include <string_view>
#include <vector>

#include "procedure/schema/procedure.h"
#include "validation/types.h"

namespace zr::validation {

// `yaml` is the text `procedure` was read from; it is read again (only when
// there is something to place) to find the validators' lines. A validator
// it cannot find is placed at line 1, column 1, so no fault is lost.
std::vector<ValidationDiagnostic> validate_limits(const procedure::schema::ProcedureDefinition& procedure,
                                                  std::string_view yaml);

}  // namespace zr::validation
