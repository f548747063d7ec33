// File: procedure/commands/file_commands.h
//
// The front end's plain file access for its work on procedures: whole text
// files read and written, paths tested, folders created, deleted and
// listed. Paths are used exactly as the front end sends them (absolute, no
// "~", no normalisation) and are not restricted: these commands are the
// front end's file access by design.
//
// Every failure is a CommandError with the code "io-error" and a message
// naming the path as sent (the listings name none), ending in the system's
// text. file_exists() cannot fail. No command logs or keeps state.
//
// A write replaces the file whole (replace_file_atomically: through a link to its
// target, one writer at a time, the mode kept); it never truncates the old
// file first and never creates the parent folder.
//
// Blocking file-system calls on the caller's thread; safe on any thread.
//
// Example:
//   auto files = TRY(list_yaml_files("/home/u/procs"));   // {"B.yaml", "a.yml", "sub/z.yaml"}
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "procedure/error/command_error.h"

namespace zr::procedure::commands {

template <class T>
using CommandResult = Result<T, error::CommandError>;

// read_procedure_file()
//
// The whole file as UTF-8 text, unchanged. A missing file, a folder, an
// unreadable file and one that is not UTF-8: "Failed to read {path}: {error}".
CommandResult<std::string> read_procedure_file(const std::string& procedure_file);

// write_procedure_file()
//
// `content` becomes the file's whole content (created when missing; no line
// break added). "Failed to write {path}: {error}", the old content whole.
CommandResult<void> write_procedure_file(const std::string& procedure_file, const std::string& content);

// file_exists()
//
// Whether the path, links followed, names a file or a folder; false also
// when it cannot be inspected (a dangling link, no search permission).
bool file_exists(const std::string& path);

// create_directory()
//
// The folder with every missing parent; an existing folder is success, an
// existing non-folder "Failed to create directory {path}: {error}".
CommandResult<void> create_directory(const std::string& path);

// delete_directory()
//
// Nothing to do when the path cannot be inspected. A link is removed
// itself; a folder with everything below it, links inside removed and never
// followed. A plain file, or the first entry that cannot be removed:
// "Failed to delete directory {path}: {error}" (what went before stays gone).
CommandResult<void> delete_directory(const std::string& path);

// list_yaml_files()
//
// The ".yaml" and ".yml" files below `directory` (collect_yaml_files), as
// paths relative to it, sorted by their bytes; empty when the folder cannot
// be inspected. "Failed to read directory: {error}" when a folder of the
// walk cannot be read; nothing partial is returned.
CommandResult<std::vector<std::string>> list_yaml_files(const std::string& directory);

// list_subdirectories()
//
// The full paths ("{directory}/{name}") of the entries of `directory` that
// are folders (links followed, hidden ones too), sorted by their bytes;
// empty when it cannot be inspected; "Failed to read directory: {error}".
CommandResult<std::vector<std::string>> list_subdirectories(const std::string& directory);

}  // namespace zr::procedure::commands
