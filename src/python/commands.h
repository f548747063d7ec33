// File: python/commands.h
//
// The Python file commands of the procedure editor: read_python_file()
// finds and reads the file behind a phase, a plug or a module path;
// write_python_file() saves an edited file (atomically); and
// analyze_python_file() lists the functions and classes a file defines by
// running an embedded script with the procedure's own interpreter.
// compute_relative_path() is in python/commands_relative_path.h.
//
// Threads: every function blocks the calling thread (files, the
// environment's preparation, the interpreter); never call them on the
// Pool. They share no state and cache nothing. Nothing waits for ever: the
// preparation and the script run under AnalyzeLimits.
//
// Example:
//   PythonEditorContext ctx = TRY(PythonEditorContext::from_json(R"({"type":"phase","key":"boot"})"));
//   PythonFileResult file = TRY(read_python_file(procedure_file, procedure_dir, ctx));
//   std::vector<PythonCallable> found = TRY(analyze_python_file(procedure_dir, file.file_path, app));
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contract/described.h"
#include "core/result.h"
#include "doc/node.h"
#include "serde/decode.h"
#include "shell/app_handle.h"

namespace zr::python::commands {

using namespace std::chrono_literals;

// PythonEditorContext
//
// Which Python code the editor asks for: {"type":"phase","key":...},
// {"type":"plug","key":...} or {"type":"function","module_path":...,
// "function_name":...}. Every field is required text; unknown keys are
// skipped. `function_name` plays no part in finding the file.
struct PythonEditorContext {
  struct Phase {
    std::string key;
    bool operator==(const Phase&) const = default;
  };
  struct Plug {
    std::string key;
    bool operator==(const Plug&) const = default;
  };
  struct Function {
    std::string module_path;
    std::string function_name;
    bool operator==(const Function&) const = default;
  };
  std::variant<Phase, Plug, Function> value;

  // PythonEditorContext::read() / from_json()
  //
  // The reader's messages: "invalid type: string \"x\", expected
  // internally tagged enum PythonEditorContext", "missing field `type`",
  // "unknown variant `x`, expected one of `phase`, `plug`, `function`",
  // "missing field `key`", "invalid type: integer `5`, expected a string".
  static serde::DResult<PythonEditorContext> read(serde::Ctx& c, const doc::Node& n);
  static Result<PythonEditorContext> from_json(std::string_view text);
  doc::Node to_json() const;
  bool operator==(const PythonEditorContext&) const = default;
};

// PythonFileResult
//
// The file read: {"content", "file_path"} (the path as resolved, invalid
// UTF-8 replaced).
struct PythonFileResult {
  std::string content;
  std::string file_path;

  doc::Node to_json() const;
  bool operator==(const PythonFileResult&) const = default;
};

// PythonCallable
//
// One function or class a file defines: {"name", "type"}, `type` being
// "function" or "class". Read back with both keys required, others skipped.
struct PythonCallable {
  std::string name;
  std::string type;

  static serde::DResult<PythonCallable> read(serde::Ctx& c, const doc::Node& n);
  doc::Node to_json() const;
  bool operator==(const PythonCallable&) const = default;
};

// AnalyzeLimits
//
// How long analyze_python_file() lets the environment's preparation and the
// analysis script run before it stops them.
struct AnalyzeLimits {
  std::chrono::steady_clock::duration resolve = 120s;
  std::chrono::steady_clock::duration analysis = 30s;
};

// kAnalysisScript
//
// The analysis script, passed whole after "-c"; its one argument is the
// file. Prints a JSON array of {"name", "type"} in ast.walk order, public
// plain functions and classes only; [] for a syntax error.
extern const std::string_view kAnalysisScript;

// read_python_file()
//
// Loads the procedure strictly ("Failed to load procedure: {}"), finds the
// file of `context` under `procedure_dir` and reads it as UTF-8 text.
// Phase: the first of the flattened phases with that key ("Phase with key
// '{}' not found", "Phase '{}' does not have Python configuration"), its
// reference resolved (that resolver's text, unchanged). Plug: likewise
// ("Plug with key '{}' not found"). Function: `module_path` is Python
// identifiers joined by "." or "/" ("Failed to read Python file: invalid
// module path '{}'" otherwise, nothing read), read as
// <procedure_dir>/<parts joined by "/">.py. Reading: "Failed to read Python
// file: {}".
Result<PythonFileResult> read_python_file(std::string_view procedure_file, std::string_view procedure_dir,
                                          const PythonEditorContext& context);

// write_python_file()
//
// Replaces the file's whole content atomically (a failed write leaves the
// old file; a symbolic link is written through); no folder is created.
// Error: "Failed to write Python file: {}".
Status<> write_python_file(std::string_view file_path, std::string_view content);

// analyze_python_file()
//
// "File does not exist: {}" unless `file_path` exists (a file or a
// folder); prepares the environment (resolve_python_internal: "Failed to
// resolve Python for file analysis:\n\n{}", the reason naming the limit
// when it ran out); runs the script ("Failed to execute Python: {}";
// "Python analysis failed: {}" with the script's standard error, or the
// limit); reads its output ("Failed to parse Python analysis result: {}").
Result<std::vector<PythonCallable>> analyze_python_file(std::string_view procedure_dir, std::string_view file_path,
                                                        shell::AppHandle* app, std::stop_token stop = {},
                                                        AnalyzeLimits limits = {});

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const PythonCallable*);
const contract::TypeDesc& describe(const PythonFileResult*);
const contract::TypeDesc& describe(const PythonEditorContext*);

}  // namespace zr::python::commands
