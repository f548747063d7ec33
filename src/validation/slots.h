// File: validation/slots.h
//
// The rules for the slot names of a run, checked before it starts: each
// name on its own, in list order, gets at most one finding (code
// "invalid-slot-name", line 1, column 1, the name's byte length, 10 for an
// empty one), from the first rule it breaks: empty once trimmed; "shared"
// in any ASCII case; white space anywhere; a character of " * / : < > ? \ |
// or a control character that is not white space; longer than 50 bytes;
// equal to an earlier name of the list (slots are keyed by name).
//
// Thread: pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "validation/types.h"

namespace zr::validation {

std::vector<ValidationDiagnostic> validate_slot_names(const std::vector<std::string>& names);

// slot_validation_error()
//
// The run start's refusal when a finding has severity Error:
// "Slot validation failed:\n" and one "• {message}" line per finding of
// severity Error, in order, joined with line feeds. Nothing otherwise.
std::optional<std::string> slot_validation_error(const std::vector<ValidationDiagnostic>& findings);

}  // namespace zr::validation
