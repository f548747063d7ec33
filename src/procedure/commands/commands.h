// File: procedure/commands/commands.h
//
// Pieces of the editor's procedure-file commands: the recursive YAML file
// listing and the result record of loading a procedure for editing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "contract/described.h"
#include "core/result.h"
#include "doc/node.h"
#include "procedure/error/command_error.h"
#include "procedure/schema/procedure.h"
#include "validation/types.h"

namespace zr::procedure::commands {

// collect_yaml_files()
//
// Appends to `out`, in listing order, the path relative to `base` of every
// entry under `dir` that is not a folder and whose extension is ".yaml" or
// ".yml" (lower case; a dangling link too), descending into folders
// (symbolic links followed) except those named "pending". Each real folder
// is listed once, at the first path that reaches it, so link loops and fans
// of links cost one visit per folder. When `dir` cannot be listed the result
// is an "io-error"; a folder below it that cannot be listed is skipped and
// the listing goes on. The first call passes base == dir.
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

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const LoadProcedureResponse*);

}  // namespace zr::procedure::commands
