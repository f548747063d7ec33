// File: python/commands_relative_path.h
//
// compute_relative_path(): the path that leads from the folder `from_dir`
// to `to_file`, for a Python file chosen outside the procedure folder that
// becomes a phase's or plug's reference. Pure text work on the two paths;
// nothing on disk is looked at. Safe on any thread.
//
// Components: "/"-separated, empty ones (repeated or trailing separators)
// and "." ones dropped, a leading "/" kept as the root. Both absolute or
// both relative: walk them side by side; the common start is skipped, each
// component left in `from_dir` becomes "..", and the rest of `to_file`
// follows; a ".." in `from_dir` past the common start has no answer. Only
// `to_file` absolute: it is the answer, unchanged. Only `from_dir`
// absolute: no answer. Equal paths give "".
//
// Example:
//   compute_relative_path("/p/proc", "/p/lib/util.py") -> "../lib/util.py"
//   compute_relative_path("./p", "x/y")                -> "../x/y"
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace zr::python::commands {

// Error: "Cannot compute relative path between these paths". Invalid UTF-8
// becomes U+FFFD and "\" becomes "/" in a computed answer.
Result<std::string> compute_relative_path(std::string_view from_dir, std::string_view to_file);

}  // namespace zr::python::commands
