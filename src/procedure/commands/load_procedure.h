// File: procedure/commands/load_procedure.h
//
// load_procedure(): the studio opens a procedure file with it. Tolerant:
// once the file has been read, every problem is a finding in the answer's
// validation (see validation/validation.h); only a file that cannot be
// found or read as UTF-8 text is a CommandError. The procedure directory is
// the file's parent as written ("" for a bare file name; the checks then
// work in the current folder). Opening a procedure with plugs and Python
// phases prepares its Python environment (plug inference). Logs under
// kCommandsLogTarget.
//
// Thread: blocks the calling thread (file reads, the environment, the
// inference program); `stop` ends those waits early.
#pragma once

#include <stop_token>
#include <string_view>

#include "core/result.h"
#include "procedure/commands/commands.h"
#include "procedure/error/command_error.h"
#include "shell/app_handle.h"
#include "validation/plugs.h"

namespace zr::procedure::commands {

inline constexpr std::string_view kCommandsLogTarget = "zintrover_studio_lib::procedure::commands";

// Errors: "file-not-found" "File not found: {path}" (no metadata); "io-error"
// "Cannot determine procedure directory" (a root path); "io-error" "Failed
// to read {path}: {reason}" (a folder, unreadable, not UTF-8).
Result<LoadProcedureResponse, error::CommandError> load_procedure(std::string_view procedure_file,
                                                                  shell::AppHandle* app, std::stop_token stop = {},
                                                                  const validation::PlugInferenceLimits& limits = {});

}  // namespace zr::procedure::commands
