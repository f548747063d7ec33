// File: validation/python.h
//
// validate_python_modules(): for each phase with a `python` reference (setup,
// main, teardown in order), at most one finding: the reference does not
// resolve ("invalid-python-spec", the resolver's text; a missing file is
// one of these), the resolved file has gone ("module-not-found"), or the
// module text holds none of "def NAME(", "class NAME(", "class NAME:"
// ("callable-not-found"). A module that is not a readable UTF-8 regular
// file gives nothing. The module text is searched, never parsed or run.
//
// Thread: reads files only; safe on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "procedure/schema/procedure.h"
#include "validation/location_map.h"
#include "validation/types.h"

namespace zr::validation {

std::vector<ValidationDiagnostic> validate_python_modules(const procedure::schema::ProcedureDefinition& procedure,
                                                          const std::filesystem::path& procedure_dir,
                                                          const YamlLocationMap& locations);

// add_python_error()
//
// Appends a finding for a phase, placed on its `python:` line (the word
// python), else at its name, else at line 1, column 1.
void add_python_error(std::vector<ValidationDiagnostic>& out, const YamlLocationMap& locations,
                      std::string_view phase_name, std::string code, std::string message);

}  // namespace zr::validation
