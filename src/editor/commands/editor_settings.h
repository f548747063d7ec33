// File: editor/commands/editor_settings.h
//
// EditorSettings: the studio's one per-user editor preference, kept by the
// back end in "editor_settings.json" in the application's configuration
// folder (AppHandle::config_dir()), and the two commands that read and
// write it. The file is written whole or not at all (replace_file_atomically);
// a damaged file is reported, never silently replaced by the default.
//
// File layout: two-space indented JSON without a final line break:
//   {
//     "sequential_dependencies": true
//   }
// In command results the record travels compact ({"sequential_dependencies":true}).
//
// Blocking file-system calls on the caller's thread; safe on any thread.
//
// Example:
//   EditorSettings s = TRY(load_editor_settings(app));
//   s.sequential_dependencies = false;
//   TRY(save_editor_settings(app, s));
#pragma once

#include <string>
#include <string_view>

#include "contract/described.h"
#include "core/result.h"
#include "doc/node.h"
#include "serde/decode.h"
#include "shell/app_handle.h"

namespace zr::editor::commands {

inline constexpr std::string_view kEditorSettingsFile = "editor_settings.json";

// EditorSettings
//
// `sequential_dependencies`: true edits dependencies between phases
// sequentially ("Sequential"), false in parallel ("Parallel").
struct EditorSettings {
  bool sequential_dependencies = true;

  // EditorSettings::read()
  //
  // The record from a JSON value (a command's `settings` argument): the key
  // is required ("missing field `sequential_dependencies`"), a non-boolean
  // refused, other keys ignored.
  static serde::DResult<EditorSettings> read(serde::Ctx& c, const doc::Node& n);
  // EditorSettings::read_json()
  //
  // The same from JSON text; the error is the reader's text with its line
  // and column.
  static Result<EditorSettings> read_json(std::string_view text);
  doc::Node to_json() const;
  bool operator==(const EditorSettings&) const = default;
};

// load_editor_settings()
//
// The stored settings; the default (true) when there is no file, creating
// nothing. Errors: "Failed to get config directory: {}", "Failed to read
// editor settings: {}" (also a file that is not UTF-8), "Failed to parse
// editor settings: {}".
Result<EditorSettings> load_editor_settings(shell::AppHandle* app);

// save_editor_settings()
//
// Replaces the file with `settings`, creating the configuration folder
// first. Errors: "Failed to get config directory: {}", "Failed to create
// config directory: {}", "Failed to write editor settings: {}" (the old
// file whole).
Status<> save_editor_settings(shell::AppHandle* app, const EditorSettings& settings);

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const EditorSettings*);

}  // namespace zr::editor::commands
