/*
 * Loads and stores one small settings record as a JSON file in the folder that the application
 * handle names. One field table drives decoding, encoding and the exported type description, so
 * the three cannot drift apart. Loading goes from the folder lookup through an existence check and
 * the text read to the decoder; saving creates the folder, then hands the encoded text to an
 * atomic replace. A step that fails returns at once, with a prefix that tells which step it was.
 */
#include "core/atomic_file.h"

#include "contract/describe.h"
#include "editor/commands/editor_settings.h"

#include <sys/stat.h>

#include <filesystem>
#include <tuple>

#include "doc/json.h"
#include "procedure/commands/user_file.h"
#include "serde/fields.h"

namespace zr::editor::commands {
namespace fs = std::filesystem;
namespace {

Result<fs::path> config_dir(shell::AppHandle* app) {
  if (!app) return std::unexpected(std::string("Failed to get config directory: no application handle"));
  auto dir = app->config_dir();
  if (!dir) return std::unexpected("Failed to get config directory: " + dir.error());
  return std::move(*dir);
}

// The string is the key in the file. As the field is required, a renamed key would make files
// already stored fail to parse.
constexpr auto kEditorSettingsFields = std::tuple{
    serde::field("sequential_dependencies", &EditorSettings::sequential_dependencies, serde::boolean).required(),
};

}  // namespace

serde::DResult<EditorSettings> EditorSettings::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<EditorSettings>(c, n, "EditorSettings", kEditorSettingsFields);
}

Result<EditorSettings> EditorSettings::read_json(std::string_view text) {
  doc::Node root = TRY(doc::parse_json(text));
  serde::Ctx c(doc::Format::Json);
  auto s = read(c, root);
  if (!s) return std::unexpected(s.error().to_string());
  return *s;
}

doc::Node EditorSettings::to_json() const {
  return serde::to_tree(*this, kEditorSettingsFields, doc::Format::Json);
}

Result<EditorSettings> load_editor_settings(shell::AppHandle* app) {
  const fs::path file = TRY(config_dir(app)) / kEditorSettingsFile;
  struct stat st {};
  // stat() follows links, so a link whose target is gone counts as no file and gives the default.
  if (::stat(file.c_str(), &st) != 0) return EditorSettings{};
  auto text = procedure::commands::read_user_text(file);
  if (!text) return std::unexpected("Failed to read editor settings: " + text.error());
  auto settings = EditorSettings::read_json(*text);
  if (!settings) return std::unexpected("Failed to parse editor settings: " + settings.error());
  return *settings;
}

Status<> save_editor_settings(shell::AppHandle* app, const EditorSettings& settings) {
  const fs::path dir = TRY(config_dir(app));
  // On a first save the folder may not exist yet; an error here returns before the settings file
  // is touched.
  auto created = procedure::commands::create_folder_with_parents(dir);
  if (!created) return std::unexpected("Failed to create config directory: " + created.error());
  auto written = replace_file_atomically(dir / kEditorSettingsFile,
                                                        doc::write_json(settings.to_json(), /*pretty=*/true));
  if (!written) return std::unexpected("Failed to write editor settings: " + written.error());
  return {};
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(EditorSettings, "editor::commands", "EditorSettings", ZR_NODOC,
            return record(serde::describe_fields(c, kEditorSettingsFields));)

}  // namespace zr::editor::commands
