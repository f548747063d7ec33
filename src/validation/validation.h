// File: validation/validation.h
//
// The editor's tolerant validation of one procedure text: the schema step
// (the YAML reader and the file-shape rules; a failure becomes the one
// finding "schema-parse-error" at the reader's position and the placeholder
// procedure), then the structural checks, the checks of the validators'
// patterns and limits, the Python module checks and plug inference. The model's field rules are not applied here. Never
// fails; logs its steps under kValidationLogTarget.
//
// Thread: blocks the calling thread while plug inference prepares the
// environment and runs its program (never call it on the Pool).
//
// Example:
//   auto [procedure, result] = load_and_validate(text, dir, app, stop);
#pragma once

#include <filesystem>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "procedure/schema/procedure.h"
#include "shell/app_handle.h"
#include "validation/plugs.h"
#include "validation/types.h"

namespace zr::validation {

inline constexpr std::string_view kValidationLogTarget = "zintrover_studio_lib::validation";

// The placeholder for a text that cannot be read as a procedure: name
// "Invalid YAML", version "0.0.0", nothing else.
procedure::schema::ProcedureDefinition create_empty_procedure();

// validate_structure_and_deps()
//
// The findings of validate_structure(), validate_limits() and
// validate_python_modules(), in this order, and the plugs inferred per
// phase, for a procedure read from `yaml`.
std::pair<std::vector<ValidationDiagnostic>, PhasePlugs> validate_structure_and_deps(
    const procedure::schema::ProcedureDefinition& procedure, std::string_view yaml,
    const std::filesystem::path& procedure_dir, shell::AppHandle* app, std::stop_token stop = {},
    const PlugInferenceLimits& limits = {});

// load_and_validate()
//
// The procedure read from `yaml` (or the placeholder) and its result.
std::pair<procedure::schema::ProcedureDefinition, ValidationResult> load_and_validate(
    std::string_view yaml, const std::filesystem::path& procedure_dir, shell::AppHandle* app,
    std::stop_token stop = {}, const PlugInferenceLimits& limits = {});

}  // namespace zr::validation
