#include "editor/commands/patched_save.h"

#include <optional>

#include "doc/yaml.h"
#include "editor/yaml_patch/align.h"
#include "editor/yaml_patch/patch.h"

namespace zr::editor::commands {
namespace {

using procedure::schema::ProcedureDefinition;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The editor's JSON form of what `text` loads to (where a key left to be
// derived and the same key written out are one value); none when it does
// not load.
std::optional<std::string> loaded_json(std::string_view text) {
  auto read = procedure::schema::read_procedure_yaml(text);
  if (!read) return std::nullopt;
  return procedure::schema::write_procedure_json(ProcedureDefinition::from(std::move(*read)));
}

}  // namespace

Result<std::string> patched_procedure_text(std::string_view old_text, const ProcedureDefinition& def,
                                           std::string_view whole_text) {
  std::string_view bom;
  if (old_text.starts_with(kUtf8Bom)) bom = old_text.substr(0, kUtf8Bom.size()), old_text.remove_prefix(bom.size());
  auto document = doc::parse_yaml(old_text);
  if (!document) return std::unexpected("the file does not parse: " + document.error());
  serde::Ctx c(doc::Format::Yaml);
  auto old = procedure::schema::ProcedureYaml::read(c, *document);
  if (!old) return std::unexpected("the file does not load: " + old.error().to_string());
  const doc::Node before = ProcedureDefinition::from(std::move(*old)).to_yaml().to_yaml_node();
  const doc::Node after = def.to_yaml().to_yaml_node();
  // Nothing changed: the old text already loads to what the whole text
  // would (both are read from the same tree).
  if (yaml_patch::same_node(before, after)) return std::string(bom) + std::string(old_text);
  // The patched text must load to what the whole text loads to: mostly
  // `def` itself, so that is tried before the whole text is read back.
  const std::string sent = procedure::schema::write_procedure_json(def);
  std::optional<std::string> whole;
  for (bool drop_unknown : {false, true}) {
    std::string text = TRY(yaml_patch::patch_yaml(old_text, *document, before, after, {drop_unknown}));
    const std::optional<std::string> json = loaded_json(text);
    if (!json) continue;
    if (*json == sent) return std::string(bom) + text;
    if (!whole) whole = loaded_json(whole_text).value_or(sent);
    if (*json == *whole) return std::string(bom) + text;
  }
  return std::unexpected(std::string("the patched text would load to another procedure"));
}

}  // namespace zr::editor::commands
