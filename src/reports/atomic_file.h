// File: reports/atomic_file.h
//
// replace_file_atomically() writes a file that holds the user's data (a
// run's report.json) so that a crash or a failed write never leaves it
// truncated: the text goes into a fresh temporary file in the same folder,
// is flushed to disk, takes the mode of the file it replaces, and is then
// renamed over it. Readers see the old content or the new, never a mix.
//
// Blocking file-system calls on the caller's thread; safe on any thread
// (two concurrent writers of one path: the last rename wins, neither file
// is torn).
//
// Example:
//   TRY(replace_file_atomically(dir / "report.json", text));
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace zr::reports {

// replace_file_atomically()
//
// Creates or replaces `path` with `content`. A new file gets the usual
// mode (0666 less the process's umask); a replaced file keeps its mode. On
// failure nothing at `path` has changed and the temporary file is removed;
// the error is the failing step and the system's text ("cannot create a
// temporary file in /r: Permission denied").
Status<> replace_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace zr::reports
