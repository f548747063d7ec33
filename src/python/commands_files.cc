/*
 * Reads the Python file that an editor context points to, and writes an edited file back.
 * read_python_file loads the procedure, lets file_of turn the phase, plug or function context into
 * a path, then reads the bytes. The procedure has to load even for a function context, whose path
 * comes from the module path alone. write_python_file takes its path as given and does not consult
 * a procedure.
 */
#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/unicode.h"
#include "procedure/loader/loader.h"
#include "python/commands.h"
#include "python/identifier.h"

namespace zr::python::commands {

namespace fs = std::filesystem;

namespace {

// "drivers.power" or "drivers/power" -> "drivers/power.py": identifiers
// joined by "." or "/", so the file always lies under the folder.
Result<fs::path> module_file(std::string_view module_path) {
  fs::path rel;
  size_t start = 0;
  for (;;) {
    const size_t end = module_path.find_first_of("./", start);
    // As "." is itself a separator, ".." can never be a part: "a/../b" gives "a" and then an empty
    // part, which the identifier check refuses. A leading "/" also starts with an empty part.
    const std::string_view part = module_path.substr(start, end == std::string_view::npos ? end : end - start);
    if (!identifier::is_valid_python_identifier(part))
      return std::unexpected(fmt::format("Failed to read Python file: invalid module path '{}'", module_path));
    rel /= std::string(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // `+=` extends the last name; `/=` would add a separate component called ".py".
  rel += ".py";
  return rel;
}

Result<fs::path> file_of(const procedure::schema::ProcedureDefinition& procedure, const fs::path& dir,
                         const PythonEditorContext& context) {
  using Ctx = PythonEditorContext;
  if (const auto* phase = std::get_if<Ctx::Phase>(&context.value)) {
    // The first phase with the key decides. If it has no Python, that is an error and the search
    // does not go on.
    for (const auto& p : procedure.get_flat_phases()) {
      if (p.key != phase->key) continue;
      if (!p.python) return std::unexpected(fmt::format("Phase '{}' does not have Python configuration", phase->key));
      return TRY(p.python->parse(dir)).file;
    }
    return std::unexpected(fmt::format("Phase with key '{}' not found", phase->key));
  }
  if (const auto* plug = std::get_if<Ctx::Plug>(&context.value)) {
    for (const auto& p : procedure.plugs)
      if (p.key == plug->key) return TRY(p.python.parse(dir)).file;
    return std::unexpected(fmt::format("Plug with key '{}' not found", plug->key));
  }
  return dir / TRY(module_file(std::get<Ctx::Function>(context.value).module_path));
}

}  // namespace

Result<PythonFileResult> read_python_file(std::string_view procedure_file, std::string_view procedure_dir,
                                          const PythonEditorContext& context) {
  auto procedure = procedure::loader::load_procedure_definition(fs::path(procedure_file));
  if (!procedure) return std::unexpected(fmt::format("Failed to load procedure: {}", procedure.error()));
  const fs::path file = TRY(file_of(*procedure, fs::path(procedure_dir), context));
  Result<std::string> text = read_file_bytes(file);
  if (!text) return std::unexpected(fmt::format("Failed to read Python file: {}", text.error()));
  // Refused rather than repaired: saving repaired text would change bytes the user never edited.
  if (!unicode::is_valid_utf8(*text))
    return std::unexpected(std::string("Failed to read Python file: stream did not contain valid UTF-8"));
  return PythonFileResult{std::move(*text), unicode::to_lossy_utf8(file.string())};
}

Status<> write_python_file(std::string_view file_path, std::string_view content) {
  if (auto w = replace_file_atomically(fs::path(file_path), content); !w)
    return std::unexpected(fmt::format("Failed to write Python file: {}", w.error()));
  return {};
}

}  // namespace zr::python::commands
