// File: procedure/commands/user_file.h
//
// The editor's access to files that hold the user's work (a procedure file,
// any text file it edits, the editor settings): read_user_text() reads one
// whole, replace_user_file() replaces one so that nothing is ever lost.
//
// replace_user_file() writes through reports::replace_file_atomically (a
// temporary file in the same folder, flushed, given the old file's mode,
// renamed over it), after two steps of its own:
// - a symbolic link at the end of the path is followed to the file it
//   names, so the link stays a link and its target gets the new text;
// - one replacement at a time per target file (a process-wide table of
//   locks, one per target path), so two saves of one file never overlap;
//   the one that runs last is the one that stays.
// A reader at any moment sees the old text or the new one, never a part.
// A missing parent folder is an error; no folder is ever created.
//
// Blocking file-system calls on the caller's thread; safe on any thread.
//
// Example:
//   TRY(replace_user_file(path, text));   // "cannot replace /p/x.yaml: Is a directory"
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zr::procedure::commands {

// resolve_link_target()
//
// `path` with every symbolic link at its end followed (a relative target is
// taken from the link's folder): the path of the file it finally names,
// which need not exist (a dangling link gives its target). A path that is
// no link comes back unchanged. More than 40 links in a row fail with the
// system's "Too many levels of symbolic links" text; an unreadable link
// with its own error.
Result<std::filesystem::path> resolve_link_target(const std::filesystem::path& path);

// replace_user_file()
//
// Makes `content` the whole content of the file `path` names (created when
// missing), as described above. On failure the file is as it was; the
// error is the failing step with the system's text.
Status<> replace_user_file(const std::filesystem::path& path, std::string_view content);

// read_user_text()
//
// The whole content of the file `path` names (links followed) as UTF-8
// text. Errors: the system's text ("No such file or directory (os error 2)",
// "Is a directory (os error 21)"), or "stream did not contain valid UTF-8".
Result<std::string> read_user_text(const std::filesystem::path& path);

// create_folder_with_parents()
//
// The folder `path` with every missing parent; an existing folder is
// success. An existing non-folder fails; the error is the system's text
// ("File exists (os error 17)").
Status<> create_folder_with_parents(const std::filesystem::path& path);

}  // namespace zr::procedure::commands
