/*
 * Forwards whole-file reads and atomic replacements to the shared file helpers and hands their
 * results back unchanged.
 */
#include "python/project_file.h"

#include "core/atomic_file.h"

namespace zr::python {

Result<std::string> read_text_file(const std::filesystem::path& path) { return read_file_bytes(path); }

Status<> write_text_file_atomically(const std::filesystem::path& path, std::string_view text) {
  return replace_file_atomically(path, text);
}

}  // namespace zr::python
