// File: procedure/commands/user_file.h
//
// The editor's reading of files that hold the user's work: read_user_text()
// reads one whole as UTF-8 text; create_folder_with_parents() makes a
// folder. Writes go through the shared writer, replace_file_atomically
// (core/atomic_file.h).
//
// Blocking file-system calls on the caller's thread; safe on any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zr::procedure::commands {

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
