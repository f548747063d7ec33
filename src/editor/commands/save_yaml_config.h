// File: editor/commands/save_yaml_config.h
//
// save_yaml_config(): the visual editor's save. The editor holds the open
// procedure in the model's JSON form; this turns it back into the
// procedure's YAML file:
//   JSON -> model (the JSON reader) -> field rules -> boolean expected values
//   -> file shape (to_yaml) -> YAML text (the writer) -> a blank line before
//   each section -> the file replaced whole (replace_file_atomically).
//
// Over an existing file the text written is instead the old text changed
// only where the procedure changed (patched_save.h), so comments, blank
// lines, key order and spellings elsewhere stay; when the old text cannot
// be patched, the whole text above is written and a warning says why. The
// old text is read and the file replaced under the file's UserFileLock.
//
// Boolean expected values: a validator's `expected_value` (of a
// measurement, an aggregation or an axis) that is the single text "true"
// or "false" becomes that boolean in the model before writing, so it is
// stored as a YAML boolean; a list element keeps its text, and the
// writer's output is never edited, so a text that merely holds the line
// "expected_value: 'true'" (a description block) keeps its bytes.
//
// The file changes only when every step succeeded; a failed write leaves
// the old file whole. A watcher on the file sees the save as one change.
//
// Blocking file-system calls on the caller's thread; safe on any thread.
//
// Example:
//   std::string ok = TRY(save_yaml_config("/p/procedure.yaml", config_json));
//   // ok == "Configuration saved successfully"
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "procedure/schema/procedure.h"

namespace zr::editor::commands {

inline constexpr std::string_view kConfigurationSaved = "Configuration saved successfully";

// save_yaml_config()
//
// Errors: "Invalid JSON format: {}" (the reader's text with its line and
// column), "Validation failed: {}" (the violated rules), "Failed to write
// file: {}" (the system's text; the path is not named).
Result<std::string> save_yaml_config(const std::string& procedure_file, const std::string& config_json);

// make_expected_values_boolean()
//
// The model step of the save: every validator expected value that is the
// text "true" or "false" becomes that boolean.
void make_expected_values_boolean(procedure::schema::ProcedureDefinition& def);

// procedure_file_text()
//
// The text a save writes for `def` (after the model step): the writer's
// YAML with a blank line before each of the sections execution, unit,
// plugs, setup, main and teardown that is present.
std::string procedure_file_text(const procedure::schema::ProcedureDefinition& def);

}  // namespace zr::editor::commands
