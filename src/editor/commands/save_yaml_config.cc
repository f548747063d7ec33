#include "editor/commands/save_yaml_config.h"

#include <array>
#include <filesystem>
#include <optional>

#include "core/atomic_file.h"
#include "editor/commands/patched_save.h"

#include "core/log.h"
#include "doc/yaml.h"
#include "procedure/commands/user_file.h"

namespace zr::editor::commands {
namespace {

using namespace procedure::schema;

constexpr std::string_view kTarget = "zintrover_studio_lib::editor::commands";
constexpr std::array<std::string_view, 6> kSpacedSections = {"execution", "unit", "plugs", "setup", "main", "teardown"};

void make_boolean(std::optional<std::vector<ValidatorSpec>>& validators) {
  if (!validators) return;
  for (ValidatorSpec& v : *validators) {
    if (!v.expected_value) continue;
    const auto* text = std::get_if<std::string>(&v.expected_value->value);
    if (text && (*text == "true" || *text == "false")) v.expected_value->value = *text == "true";
  }
}

void make_boolean(std::optional<std::vector<AggregationSpec>>& aggregations) {
  if (!aggregations) return;
  for (AggregationSpec& a : *aggregations) make_boolean(a.validators);
}

void make_boolean(AxisSpec& axis) {
  make_boolean(axis.aggregations);
  make_boolean(axis.validators);
}

// Every occurrence of `from` in `text` replaced by `to`, in one pass.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  if (at == 0) return;
  out.append(text, at);
  text = std::move(out);
}

// The existing file's text changed only where `def` differs from what it
// holds; none for a new file, or (logged) when the file cannot be patched
// and `whole` is written instead.
std::optional<std::string> kept_layout(const std::string& procedure_file, const ProcedureDefinition& def,
                                       const std::string& whole) {
  std::error_code ec;
  if (!std::filesystem::exists(procedure_file, ec)) return std::nullopt;
  auto old = read_file_bytes(procedure_file);
  if (!old) {
    ZR_LOG(Warn, kTarget, "Writing the whole procedure file anew, its layout could not be kept: {}", old.error());
    return std::nullopt;
  }
  auto patched = patched_procedure_text(*old, def, whole);
  if (patched) return std::move(*patched);
  ZR_LOG(Warn, kTarget, "Writing the whole procedure file anew, its layout could not be kept: {}", patched.error());
  return std::nullopt;
}

}  // namespace

void make_expected_values_boolean(ProcedureDefinition& def) {
  for (auto* phases : {&def.setup, &def.main, &def.teardown}) {
    for (PhaseDefinition& phase : *phases) {
      for (MeasurementSpec& m : phase.measurements) {
        make_boolean(m.validators);
        make_boolean(m.aggregations);
        if (m.x_axis) make_boolean(*m.x_axis);
        if (m.y_axis)
          for (AxisSpec& axis : *m.y_axis) make_boolean(axis);
      }
    }
  }
}

std::string procedure_file_text(const ProcedureDefinition& def) {
  ProcedureYaml yaml = def.to_yaml();
  if (yaml.execution) {
    const ExecutionConfig& e = *yaml.execution;
    ZR_LOG(Info, kTarget, "Saving execution config - strategy: {}, workers: {}, on_first_failure: {}, slots: {}",
           log_name(e.strategy), e.workers, log_name(e.on_first_failure), e.slots.size());
  }
  std::string text = doc::write_yaml(yaml.to_yaml_node());
  // Only top-level keys start a line (nested keys are indented, block text
  // lines too), so each present section gets exactly one blank line.
  for (std::string_view section : kSpacedSections) {
    const std::string key = "\n" + std::string(section) + ":";
    replace_all(text, key, "\n" + key);
  }
  return text;
}

Result<std::string> save_yaml_config(const std::string& procedure_file, const std::string& config_json) {
  auto read = read_procedure_json(config_json);
  if (!read) return std::unexpected("Invalid JSON format: " + read.error());
  ProcedureDefinition def = std::move(*read);
  ZR_LOG(Debug, kTarget, "Saving YAML config: {} phases (setup: {}, main: {}, teardown: {})",
         def.setup.size() + def.main.size() + def.teardown.size(), def.setup.size(), def.main.size(),
         def.teardown.size());
  if (auto errors = def.validate()) return std::unexpected("Validation failed: " + errors->to_text());
  make_expected_values_boolean(def);
  std::string text = procedure_file_text(def);
  // The old text is read and replaced under the file's lock, so a save in
  // between cannot be lost.
  UserFileLock lock = UserFileLock::acquire(procedure_file);
  if (auto kept = kept_layout(procedure_file, def, text)) text = std::move(*kept);
  auto written = replace_file_atomically(procedure_file, text);
  if (!written) return std::unexpected("Failed to write file: " + written.error());
  return std::string(kConfigurationSaved);
}

}  // namespace zr::editor::commands
