// File: procedure/schema/python_spec.h
//
// PythonSpec: a reference to a Python callable as a procedure writes it
// ("phases/check.py:run", "phases.calibration:setup"), kept exactly as
// written. `parse` resolves it against the procedure directory (touching the
// file system); `get_module` and `get_callable_name` only split the text.
#pragma once

#include <filesystem>
#include <string>

#include "contract/described.h"
#include "core/result.h"
#include "serde/fields.h"

namespace zr::procedure::schema {

// ResolvedPythonSpec
//
// What `PythonSpec::parse` found: an existing file (absolute when the
// procedure directory is) and the name of the callable in it.
struct ResolvedPythonSpec {
  std::filesystem::path file;
  std::string callable;
};

// PythonSpec
//
// A plain value; copy freely, safe to use from any thread.
// Example: PythonSpec{"phases/check.py:run"}.parse(dir) -> {dir/phases/check.py, "run"}
// Traps: `parse` reads $HOME (or the password database) for "~" paths and
// touches the file system; a path that does not exist yet is not made
// canonical.
struct PythonSpec {
  std::string text;

  // parse()
  //
  // Resolves the reference against the folder of the procedure file: a file
  // path (relative, absolute or "~/...", ".py" optional, made canonical) or a
  // dotted module under the folder, then checks that the file exists and the
  // callable is a plain identifier. Without ":" the callable is the file's
  // stem. The error text names the failing part.
  Result<ResolvedPythonSpec> parse(const std::filesystem::path& procedure_dir) const;

  // get_module()
  //
  // The path text as written (trimmed), without resolving it.
  std::string get_module() const;

  // get_callable_name()
  //
  // The callable text, else the path text's final name without extension.
  std::string get_callable_name() const;

  bool operator==(const PythonSpec&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const PythonSpec*);

// python_spec: the field-table policy (serde/fields.h) of a reference as
// written, a text in either format.
struct PythonSpecPolicy {
  using value_type = PythonSpec;
  static serde::DResult<PythonSpec> read(serde::Ctx& c, const doc::Node& n) {
    return PythonSpec{TRY(serde::read_string(c, n))};
  }
  template <class W>
  static void write(W& w, const PythonSpec& v) { w.string(v.text); }
  static contract::Datatype describe(contract::TypeCollection& c) { return c.reference<PythonSpec>(); }
};
inline constexpr PythonSpecPolicy python_spec{};

}  // namespace zr::procedure::schema
