// File: python/project_file.h
//
// Whole-file reads and atomic replacement of the small text files of a
// procedure's Python project (pyproject.toml and its backup). Errors are the
// system's error text alone ("No such file or directory"), so callers can
// put them into their own messages. Safe on any thread; no locking of its
// own (callers serialise work on one folder).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zr::python {

// read_text_file()
//
// The file's bytes.
Result<std::string> read_text_file(const std::filesystem::path& path);

// write_text_file_atomically()
//
// Replaces the file with `text` through a temporary file in the same folder
// and a rename, so a failure never leaves a truncated file. An existing
// file keeps its permission bits; a new one gets 0666 less the umask. A
// symbolic link is followed and its target replaced.
Status<> write_text_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace zr::python
