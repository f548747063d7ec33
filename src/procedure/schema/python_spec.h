// File: procedure/schema/python_spec.h
//
// PythonSpec: a reference to a Python callable as a procedure writes it
// ("phases/check.py:run", "phases.calibration:setup"), kept exactly as
// written. `parse` resolves it against the procedure directory (touching the
// file system); `get_module` and `get_callable_name` only split the text.
#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace zr::procedure::schema {

struct ResolvedPythonSpec {
  std::filesystem::path file;
  std::string callable;
};

struct PythonSpec {
  std::string text;

  Result<ResolvedPythonSpec> parse(const std::filesystem::path& procedure_dir) const;
  std::string get_module() const;
  std::string get_callable_name() const;

  bool operator==(const PythonSpec&) const = default;
};

}  // namespace zr::procedure::schema
