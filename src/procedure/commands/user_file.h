// File: procedure/commands/user_file.h
//
// The editor's access to files that hold the user's work (a procedure file,
// any text file it edits, the editor settings): read_user_text() reads one
// whole, replace_user_file() replaces one so that nothing is ever lost.
//
// replace_user_file() is the shared writer of user files,
// replace_file_atomically (core/atomic_file.h): a temporary file in the
// same folder, flushed, given the old file's mode, renamed over it; a
// symbolic link is written through to its target and stays a link; one
// replacement at a time per target file, so two saves of one file never
// overlap and the one that runs last is the one that stays.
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
