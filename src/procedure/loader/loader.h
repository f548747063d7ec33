// File: procedure/loader/loader.h
//
// load_procedure_definition(): the strict loader of every path that runs or
// inspects a procedure from its file. It reads the file (never writes it),
// runs the three reading stages and the whole-procedure checks (the last of
// them: no declared validator may have a `matches` pattern or a limit that
// no reading can pass, procedure/schema/validator_checks.h), and returns
// the model or one error text; callers put their own prefix before it
// ("Failed to load procedure: {}"). Only a regular file is read: a named
// pipe, a socket or a device (also through a link) is refused before
// anything is read, without blocking, and a file over the YAML reader's
// size limit is refused by its size. Stateless; safe on any thread.
#pragma once

#include <filesystem>

#include "core/result.h"
#include "procedure/schema/procedure.h"

namespace zr::procedure::loader {

Result<schema::ProcedureDefinition> load_procedure_definition(const std::filesystem::path& path);

}  // namespace zr::procedure::loader
