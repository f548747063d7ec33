// File: editor/commands/patched_save.h
//
// patched_procedure_text(): the text a save writes over an existing
// procedure file so that only what the edit changed changes. The old text
// is patched (editor/yaml_patch/patch.h) from the writer's tree of the
// procedure it loads to towards the writer's tree of the procedure saved;
// the result is kept only when it loads to exactly `def` (compared in the
// editor's JSON form), or to what `whole_text`, the whole rewrite of `def`,
// loads to where that differs (texts trimmed on reading); an
// edit that changes nothing keeps the old text as it is. A key that the old
// text spells out although it is derived (a phase's key equal to its
// name's identifier) is dropped in a second attempt when the first one
// does not load to that.
//
// The error says why the file cannot be patched (it does not parse or
// load, a node the patcher cannot place, or a patch that would load to
// another procedure); the caller then writes the whole file anew.
//
// Pure; safe on any thread.
// Example:
//   auto text = patched_procedure_text(old_text, def, whole_text);
//   if (!text) log("... {}", text.error()), text = procedure_file_text(def);
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "procedure/schema/procedure.h"

namespace zr::editor::commands {

Result<std::string> patched_procedure_text(std::string_view old_text, const procedure::schema::ProcedureDefinition& def,
                                           std::string_view whole_text);

}  // namespace zr::editor::commands
