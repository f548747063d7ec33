#include "editor/commands/patched_save.h"

#include "doc/yaml.h"
#include "editor/yaml_patch/patch.h"

namespace zr::editor::commands {
namespace {

using procedure::schema::ProcedureDefinition;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Compared in the editor's JSON form, where a key left to be derived and
// the same key written out are one value.
bool loads_to(std::string_view text, const std::string& expected_json) {
  auto read = procedure::schema::read_procedure_yaml(text);
  return read && procedure::schema::write_procedure_json(ProcedureDefinition::from(std::move(*read))) == expected_json;
}

}  // namespace

Result<std::string> patched_procedure_text(std::string_view old_text, const ProcedureDefinition& def,
                                           const ProcedureDefinition& expected) {
  std::string_view bom;
  if (old_text.starts_with(kUtf8Bom)) bom = old_text.substr(0, kUtf8Bom.size()), old_text.remove_prefix(bom.size());
  auto document = doc::parse_yaml(old_text);
  if (!document) return std::unexpected("the file does not parse: " + document.error());
  auto old = procedure::schema::read_procedure_yaml(old_text);
  if (!old) return std::unexpected("the file does not load: " + old.error());
  const doc::Node before = ProcedureDefinition::from(std::move(*old)).to_yaml().to_yaml_node();
  const doc::Node after = def.to_yaml().to_yaml_node();
  const std::string expected_json = procedure::schema::write_procedure_json(expected);
  for (bool drop_unknown : {false, true}) {
    std::string text = TRY(yaml_patch::patch_yaml(old_text, *document, before, after, {drop_unknown}));
    if (loads_to(text, expected_json)) return std::string(bom) + text;
  }
  return std::unexpected(std::string("the patched text would load to another procedure"));
}

}  // namespace zr::editor::commands
