/*
 * Lists the public functions and classes of one Python file by running a small script in the
 * project's own interpreter. analyze_python_file checks the path, gets the interpreter from
 * resolve_within, runs kAnalysisScript with the path as its argument, and turns the JSON on stdout
 * into PythonCallable records. Preparation and analysis have separate time limits, and the
 * caller's stop token reaches both. Each failure becomes a text whose opening words tell which
 * step gave up.
 */
#include <atomic>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "core/unicode.h"
#include "doc/json.h"
#include "process/run_limited.h"
#include "python/commands.h"
#include "python/environment.h"
#include "runtime/deadline.h"

namespace zr::python::commands {

namespace fs = std::filesystem;
using process::LimitedRunError;

// The file is parsed, not imported, so none of its code runs. ast.walk visits the whole tree, so
// methods and nested functions are listed too; async functions are another node type and are left
// out. A syntax error prints an empty list and exits with 0, while a file that cannot be opened
// raises and ends in a nonzero status.
const std::string_view kAnalysisScript = R"PY(import ast
import json
import sys


def main():
    path = sys.argv[1]
    with open(path) as f:
        source = f.read()
    try:
        tree = ast.parse(source, filename=path)
    except SyntaxError:
        print(json.dumps([]))
        return
    found = []
    for node in ast.walk(tree):
        if isinstance(node, ast.FunctionDef):
            kind = "function"
        elif isinstance(node, ast.ClassDef):
            kind = "class"
        else:
            continue
        if node.name.startswith("_"):
            continue
        found.append({"name": node.name, "type": kind})
    print(json.dumps(found))


main()
)PY";

namespace {

// The interpreter of the prepared environment, the preparation stopped at
// `limit` (or by the caller's stop).
Result<std::string> resolve_within(const fs::path& dir, shell::AppHandle* app, std::stop_token stop,
                                   std::chrono::steady_clock::duration limit) {
  std::stop_source source;
  // The preparation takes one token, so the caller's stop and the timer both feed `source`.
  std::stop_callback forward(stop, [&] { source.request_stop(); });
  std::atomic<bool> ran_out{false};
  // `ran_out` tells an expired limit from a caller's stop, which look the same to the preparation.
  std::jthread timer([&](std::stop_token done) {
    if (runtime::sleep_for(limit, done) == runtime::SleepResult::Elapsed) {
      ran_out = true;
      source.request_stop();
    }
  });
  Result<std::string> python = resolve_python_internal(dir, app, source.get_token());
  // Waking the timer spares a quick preparation the rest of the limit. After the join `ran_out`
  // can no longer change.
  timer.request_stop();
  timer.join();
  // An interpreter found just as the limit passes still counts as a success.
  if (python) return python;
  if (ran_out)
    return std::unexpected(fmt::format("the Python environment was not ready within {} ({})",
                                       process::limit_text(limit), python.error()));
  return python;
}

}  // namespace

Result<std::vector<PythonCallable>> analyze_python_file(std::string_view procedure_dir, std::string_view file_path,
                                                        shell::AppHandle* app, std::stop_token stop,
                                                        AnalyzeLimits limits) {
  std::error_code ec;
  // With `ec` given, exists does not throw on a file system error; such a path is reported as
  // missing.
  if (!fs::exists(fs::path(file_path), ec)) return std::unexpected(fmt::format("File does not exist: {}", file_path));

  Result<std::string> python = resolve_within(fs::path(procedure_dir), app, stop, limits.resolve);
  if (!python) return std::unexpected(fmt::format("Failed to resolve Python for file analysis:\n\n{}", python.error()));

  process::Command cmd(*python, {"-c", std::string(kAnalysisScript), std::string(file_path)});
  // Either variable could make the interpreter load a standard library or modules from outside its
  // environment.
  cmd.remove_env("PYTHONHOME").remove_env("PYTHONPATH");
  auto ran = process::run_limited(std::move(cmd), limits.analysis, stop);
  if (!ran) {
    if (ran.error().kind == LimitedRunError::Kind::NotStarted)
      return std::unexpected(fmt::format("Failed to execute Python: {}", ran.error().text));
    return std::unexpected(fmt::format("Python analysis failed: {}", ran.error().text));
  }
  if (!ran->status.success())
    return std::unexpected(fmt::format("Python analysis failed: {}", unicode::to_lossy_utf8(ran->stderr_bytes)));

  auto parse_error = [](std::string e) {
    return std::unexpected(fmt::format("Failed to parse Python analysis result: {}", e));
  };
  Result<doc::Node> root = doc::parse_json(unicode::to_lossy_utf8(ran->stdout_bytes));
  if (!root) return parse_error(root.error());
  serde::Ctx c(doc::Format::Json);
  auto list = serde::read_list<PythonCallable>(c, *root, PythonCallable::read);
  if (!list) return parse_error(list.error().to_string());
  return std::move(*list);
}

}  // namespace zr::python::commands
