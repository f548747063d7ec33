// File: procedure/commands/commands.h
//
// Pieces of the editor's procedure-file commands: the recursive YAML file
// listing and the result record of loading a procedure for editing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"
#include "doc/node.h"
#include "procedure/error/command_error.h"
#include "procedure/schema/procedure.h"
#include "validation/types.h"

namespace zr::procedure::commands {

// collect_yaml_files()
//
// Appends to `out`, in listing order, the path relative to `base` of every
// ".yaml" or ".yml" file (lower case) under `dir`, descending into folders
// (symbolic links followed) except those named "pending". A folder that is
// already on the current path (a link loop) is not entered again. The first
// folder that cannot be listed ends the walk with an "io-error"; what was
// appended before stays in `out`. The first call passes base == dir.
Status<error::CommandError> collect_yaml_files(const std::filesystem::path& base,
                                               const std::filesystem::path& dir,
                                               std::vector<std::string>& out);

// LoadProcedureResponse
//
// The result of loading a procedure for editing:
// {"procedure_dir": ..., "config": <procedure JSON>, "validation": ...}.
struct LoadProcedureResponse {
  std::string procedure_dir;
  schema::ProcedureDefinition config;
  validation::ValidationResult validation;

  doc::Node to_json() const;
};

}  // namespace zr::procedure::commands
