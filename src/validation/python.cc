/*
 * Checks the Python reference of each phase without running any Python. For the phases of setup,
 * main and teardown in turn, it resolves the reference, looks for the module file, and searches
 * the file's text for a definition of the callable. A phase yields at most one finding, because
 * each failed step ends the check for that phase. Module texts are cached by path for the length
 * of the call.
 */
#include "validation/python.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <optional>
#include <unordered_map>

#include "core/unicode.h"
#include "python/project_file.h"
#include "validation/structure.h"

namespace zr::validation {
namespace fs = std::filesystem;

// Points at the phase's python line if there is one, else at its name, else at kUnlocated, so a
// finding is still reported when the map cannot place it.
void add_python_error(std::vector<ValidationDiagnostic>& out, const YamlLocationMap& locations,
                      std::string_view phase_name, std::string code, std::string message) {
  std::optional<Location> at = locations.find_python_field_for_phase(phase_name);
  if (!at) at = locations.get_phase_location(phase_name);
  out.push_back(finding_at(std::move(code), std::move(message), at.value_or(kUnlocated)));
}

std::vector<ValidationDiagnostic> validate_python_modules(const procedure::schema::ProcedureDefinition& procedure,
                                                          const fs::path& procedure_dir,
                                                          const YamlLocationMap& locations) {
  std::vector<ValidationDiagnostic> out;
  // Module texts by file, read once per call (many phases share a module);
  // nothing for a file that is not a readable UTF-8 regular file.
  std::unordered_map<std::string, std::optional<std::string>> texts;
  for (const auto* list : {&procedure.setup, &procedure.main, &procedure.teardown}) {
    for (const auto& phase : *list) {
      if (!phase.python) continue;
      auto resolved = phase.python->parse(procedure_dir);
      if (!resolved) {
        add_python_error(out, locations, phase.name, "invalid-python-spec",
                         fmt::format("Invalid Python spec: {}", resolved.error()));
        continue;
      }
      struct stat st {};
      if (::stat(resolved->file.c_str(), &st) != 0) {
        add_python_error(out, locations, phase.name, "module-not-found",
                         fmt::format("Python module not found (expected at {})", resolved->file.string()));
        continue;
      }
      // A new entry starts out empty and stays so if the file is not read, so a later phase of the
      // same module does not try again.
      auto [it, fresh] = texts.try_emplace(resolved->file.string());
      // Only a regular file is read: a pipe or a device could block or
      // never end.
      if (fresh && S_ISREG(st.st_mode)) {
        auto read = python::read_text_file(resolved->file);
        if (read && unicode::is_valid_utf8(*read)) it->second = std::move(*read);
      }
      const std::optional<std::string>& text = it->second;
      // Without a text nothing can be said about the callable, so no finding is made.
      if (!text) continue;
      const std::string& name = resolved->callable;
      // The character after the name keeps `run` from matching `run_all`. The plain search also
      // accepts `async def run(` and methods inside a class.
      const bool defined = text->find(fmt::format("def {}(", name)) != std::string::npos ||
                           text->find(fmt::format("class {}(", name)) != std::string::npos ||
                           text->find(fmt::format("class {}:", name)) != std::string::npos;
      if (!defined)
        add_python_error(out, locations, phase.name, "callable-not-found",
                         fmt::format("Function or class '{}' not found in module", name));
    }
  }
  return out;
}

}  // namespace zr::validation
