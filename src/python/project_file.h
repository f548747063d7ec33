// File: python/project_file.h
//
// Whole-file reads and atomic replacement of the small text files of a
// procedure's Python project (pyproject.toml and its backup), through the
// one writer of user files (core/atomic_file.h). Errors are texts callers
// put into their own messages. Safe on any thread; callers serialise the
// preparations of one folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace zr::python {

// read_text_file()
//
// The file's bytes; the error is the system's text alone ("No such file or
// directory").
Result<std::string> read_text_file(const std::filesystem::path& path);

// write_text_file_atomically()
//
// replace_file_atomically(): a temporary file in the same folder and a
// rename, so a failure never leaves a truncated file. An existing file keeps
// its permission bits; a new one gets 0666 less the umask. A symbolic link
// is followed and its target replaced. The error names the failing step
// ("cannot write /p/.pyproject.toml.1a2b3c4d.tmp: File too large").
Status<> write_text_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace zr::python
