/*
 * Joins a relative resource path to a base folder, judging it by its text alone, without looking
 * at the disk.
 */
#include "shell/app_handle.h"

#include <fmt/format.h>

namespace zr::shell {

Result<std::filesystem::path> resolve_inside(const std::filesystem::path& base, std::string_view relative) {
  const std::filesystem::path rel(relative);
  bool inside = !relative.empty() && rel.is_relative() && !rel.has_root_name();
  // A ".." part is refused anywhere, even in "a/../b".
  for (const std::filesystem::path& part : rel) inside = inside && part != "..";
  if (!inside) {
    return std::unexpected(
        fmt::format("Resource path must be relative and stay inside the resource folder: {}", relative));
  }
  return (base / rel).lexically_normal();
}

}  // namespace zr::shell
