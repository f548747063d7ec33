// File: contract/payload_checks.h
//
// render_payload_checks() writes a TypeScript module of golden payloads made
// by the records' own JSON writers, each an object literal that must
// `satisfy` its exported type: a procedure loaded from `procedure_file`, a
// procedure whose phase has only a name, a job-complete record, the unit
// events and every event once (fields the registry exports without a
// datatype left out). Type-checking it against the bindings catches a key
// that the writer adds, drops or types differently from the registry.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace zr::contract {

Result<std::string> render_payload_checks(const std::filesystem::path& procedure_file,
                                          std::string_view bindings_import);

}  // namespace zr::contract
