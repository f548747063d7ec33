/*
 * Computes a relative path by splitting both texts into components, skipping their common start
 * and writing ".." steps followed by the rest of the target.
 */
#include "python/commands_relative_path.h"

#include <algorithm>
#include <vector>

#include "core/unicode.h"

namespace zr::python::commands {

namespace {

// The views point into `path`, so its text has to outlive the result.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back("/");
  size_t start = 0;
  // `<=` lets the last round see an empty rest, which is dropped; `start` then becomes size() + 1
  // and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

std::unexpected<std::string> no_answer() {
  return std::unexpected(std::string("Cannot compute relative path between these paths"));
}

}  // namespace

Result<std::string> compute_relative_path(std::string_view from_dir, std::string_view to_file) {
  const bool to_absolute = to_file.starts_with('/');
  const bool from_absolute = from_dir.starts_with('/');
  if (to_absolute != from_absolute) {
    if (to_absolute) return std::string(to_file);
    return no_answer();
  }

  // Both lists now start with "/" or neither does, so the root falls into the common start. From
  // "/p/proc" to "/p/lib/util.py", "/" and "p" match, "proc" becomes "..", and "lib" and "util.py"
  // follow.
  const std::vector<std::string_view> to = components(to_file);
  const std::vector<std::string_view> from = components(from_dir);
  std::vector<std::string_view> written;
  size_t a = 0, b = 0;
  for (;;) {
    const bool has_a = a < to.size(), has_b = b < from.size();
    if (!has_a && !has_b) break;
    if (!has_b) {
      written.insert(written.end(), to.begin() + a, to.end());
      break;
    }
    if (!has_a) {
      written.push_back("..");
      ++b;
      continue;
    }
    if (written.empty() && to[a] == from[b]) {
      ++a, ++b;
      continue;
    }
    // Stepping back over a ".." would need the name of the folder it left, which the text does not
    // tell.
    if (from[b] == "..") return no_answer();
    // Apart from here: up out of what is left of from_dir, then down.
    written.insert(written.end(), from.size() - b, "..");
    written.insert(written.end(), to.begin() + a, to.end());
    break;
  }

  std::string joined;
  for (size_t i = 0; i < written.size(); ++i) {
    if (i > 0) joined += '/';
    joined += written[i];
  }
  std::string out = unicode::to_lossy_utf8(joined);
  // This runs on computed answers only; the absolute target returned early keeps its backslashes.
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace zr::python::commands
