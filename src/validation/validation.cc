/*
 * Takes procedure text through two stages: reading it into a typed procedure, then running the
 * checks on it. A failed read ends the work early with one finding at the best known position and
 * a placeholder procedure, so callers get a pair either way. After a good read the checks append
 * to one list in a fixed order, plug inference runs last, and validity is computed from the
 * finished list.
 */
#include "validation/validation.h"

#include <charconv>

#include "core/log.h"
#include "doc/yaml.h"
#include "serde/decode.h"
#include "validation/limits.h"
#include "validation/location_map.h"
#include "validation/python.h"
#include "validation/structure.h"

namespace zr::validation {
namespace {

using procedure::schema::ProcedureDefinition;
using procedure::schema::ProcedureYaml;

constexpr std::string_view kTarget = kValidationLogTarget;

// Common error form of the two reading steps, which report positions differently: the YAML parser
// inside its text, the decoder as a mark.
struct SchemaError {
  std::string text;
  doc::Mark mark;  // line 0 when the reader gave none
};

// The position of a reader error text: its first " at line {} column {}"
// (the problem; a context position may follow it).
doc::Mark mark_in_text(std::string_view text) {
  constexpr std::string_view kAt = " at line ";
  // Each failed attempt resumes one character further on, so an earlier " at line " in quoted user
  // text that lacks numbers does not hide the real position.
  for (size_t at = text.find(kAt); at != std::string_view::npos; at = text.find(kAt, at + 1)) {
    const char* p = text.data() + at + kAt.size();
    const char* end = text.data() + text.size();
    uint32_t line = 0, column = 0;
    auto [after_line, ec1] = std::from_chars(p, end, line);
    // from_chars accepts neither leading spaces nor a sign here, and a number too large for
    // uint32_t is an error too.
    if (ec1 != std::errc()) continue;
    constexpr std::string_view kColumn = " column ";
    // substr clamps to what is left, so a text ending right after the line number compares unequal
    // instead of being read past its end.
    if (std::string_view(after_line, static_cast<size_t>(end - after_line)).substr(0, kColumn.size()) != kColumn)
      continue;
    auto [after_column, ec2] = std::from_chars(after_line + kColumn.size(), end, column);
    if (ec2 != std::errc() || line == 0 || column == 0) continue;
    return doc::Mark{line, column};
  }
  return doc::Mark{};
}

Result<ProcedureYaml, SchemaError> read_schema(std::string_view yaml) {
  Result<doc::Node> root = doc::parse_yaml(yaml);
  if (!root) return std::unexpected(SchemaError{root.error(), mark_in_text(root.error())});
  serde::Ctx c(doc::Format::Yaml);
  auto read = ProcedureYaml::read(c, *root);
  if (!read) return std::unexpected(SchemaError{read.error().to_string(), read.error().mark});
  return std::move(*read);
}

}  // namespace

ProcedureDefinition create_empty_procedure() {
  ProcedureDefinition p;
  p.name = "Invalid YAML";
  p.version = "0.0.0";
  return p;
}

std::pair<std::vector<ValidationDiagnostic>, PhasePlugs> validate_structure_and_deps(
    const ProcedureDefinition& procedure, std::string_view yaml, const std::filesystem::path& procedure_dir,
    shell::AppHandle* app, std::stop_token stop, const PlugInferenceLimits& limits) {
  std::vector<ValidationDiagnostic> findings;
  {
    // The block ends the location map's life before plug inference, which can hold this thread for
    // long; the findings outlive it.
    const YamlLocationMap locations(yaml);
    findings = validate_structure(procedure, locations);
    auto append = [&findings](std::vector<ValidationDiagnostic> more) {
      findings.insert(findings.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    };
    append(validate_limits(procedure, yaml));
    append(validate_python_modules(procedure, procedure_dir, locations));
  }
  // Inference yields plugs only; it adds nothing to the findings, so it cannot affect validity
  // through them.
  PhasePlugs plugs = extract_phase_plugs(procedure, procedure_dir, app, std::move(stop), limits);
  return {std::move(findings), std::move(plugs)};
}

std::pair<ProcedureDefinition, ValidationResult> load_and_validate(std::string_view yaml,
                                                                   const std::filesystem::path& procedure_dir,
                                                                   shell::AppHandle* app, std::stop_token stop,
                                                                   const PlugInferenceLimits& limits) {
  ZR_LOG(Info, kTarget, "[VALIDATION] Starting validation");
  Result<ProcedureYaml, SchemaError> read = read_schema(yaml);
  if (!read) {
    // Errors about the text as a whole, such as a missing `name`, may have no mark. They are put
    // at 1:1, and with length 1 the range ends at column 2.
    const doc::Mark at = read.error().mark.known() ? read.error().mark : doc::Mark{1, 1};
    ZR_LOG(Error, kTarget, "[VALIDATION] Schema parsing failed at {}:{} - {}", at.line, at.column, read.error().text);
    ValidationResult result;
    result.is_valid = false;
    result.diagnostics.push_back(ValidationDiagnostic::error(
        "schema-parse-error", fmt::format("YAML schema error: {}", read.error().text), at.line, at.column, 1));
    return {create_empty_procedure(), std::move(result)};
  }
  ZR_LOG(Info, kTarget, "[VALIDATION] Schema parsing succeeded");
  ProcedureDefinition procedure = ProcedureDefinition::from(std::move(*read));

  auto [findings, plugs] = validate_structure_and_deps(procedure, yaml, procedure_dir, app, std::move(stop), limits);
  ValidationResult result;
  // Must come before the move on the next line: a list already moved from would typically be empty
  // and count as valid.
  result.is_valid = ValidationResult::compute_is_valid(findings);
  result.diagnostics = std::move(findings);
  result.phase_plugs = std::move(plugs);

  ZR_LOG(Info, kTarget, "[VALIDATION] Complete: valid={}, diagnostics={}", result.is_valid,
         result.diagnostics.size());
  // Reads the result's list, since `findings` has been moved from by now.
  for (const auto& d : result.diagnostics)
    ZR_LOG(Info, kTarget, "[VALIDATION]   [{}] {}:{} - {}", to_string(d.severity), d.start_line, d.start_column,
           d.message);
  return {std::move(procedure), std::move(result)};
}

}  // namespace zr::validation
