// File: process/exec_error.h
//
// describe_exec_error() turns the errno of a failed execve into a message
// that says what to check. It runs in the parent after the child reported
// the failure, so it may look at the file: a script whose "#!" line names a
// missing interpreter or ends with a carriage return (CRLF line endings)
// fails with ENOENT although the script itself exists.
//
// Messages start "cannot run <path>: ", for example
//   "cannot run /p/tool: not found"
//   "cannot run /p/tool: permission denied (the file is not executable; set its execute bit)"
//   "cannot run /p/tool.py: its #! line ends with a carriage return (the file has CRLF line endings; convert them to LF)"
#pragma once

#include <string>
#include <string_view>

namespace zr::process {

std::string describe_exec_error(std::string_view path, int err);

}  // namespace zr::process
