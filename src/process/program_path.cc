/*
 * Tests each folder's candidate in list order with stat() and access() and returns the first
 * regular file this process may execute; a file that fails only the execute test is remembered for
 * the error text.
 */
#include "process/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace zr::process {

Result<std::filesystem::path> find_program(std::string_view name, std::string_view search_path) {
  std::optional<std::string> not_executable;
  size_t start = 0;
  // An entry ends at its colon or at the end of the list: "/a:/b" (length 5) gives start 0, 3,
  // then 6, which ends the loop.
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string_view::npos) end = search_path.size();
    std::string_view dir = search_path.substr(start, end - start);
    start = end + 1;
    if (dir.empty()) continue;
    std::string candidate = fmt::format("{}/{}", dir, name);
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return std::filesystem::path(candidate);
    if (!not_executable) not_executable = candidate;
  }
  if (not_executable) return std::unexpected(fmt::format("{} is not executable (set its execute bit)", *not_executable));
  return std::unexpected(std::string("not found on the search path (PATH)"));
}

Result<std::filesystem::path> find_on_search_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_program(name, path ? std::string_view(path) : kDefaultSearchPath);
}

}  // namespace zr::process
