#include "procedure/commands/commands.h"

#include <sys/stat.h>

#include <set>
#include <utility>

#include <fmt/format.h>

#include "contract/describe.h"
#include "core/unicode.h"

namespace zr::procedure::commands {
namespace fs = std::filesystem;
namespace {

// The real folders entered so far (device and inode): each is listed once,
// however many links lead to it, so link loops and fans of links end.
using Visited = std::set<std::pair<dev_t, ino_t>>;

// Whether `path` (links followed) is a folder not entered yet; marks it.
bool first_visit(const fs::path& path, Visited& visited) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return visited.emplace(st.st_dev, st.st_ino).second;
}

// Lists `dir` into `out`; gives the error when `dir` cannot be listed. A
// folder below it that cannot be listed is an entry that cannot be read:
// skipped, and the listing goes on.
std::error_code walk(const fs::path& base, const fs::path& dir, std::vector<std::string>& out, Visited& visited) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::error_code sec;
    // Links followed; an entry whose target is missing or cannot be
    // examined is not a folder (a dangling link named x.yaml is listed).
    if (fs::is_directory(path, sec)) {
      if (path.filename() != "pending" && first_visit(path, visited)) (void)walk(base, path, out, visited);
      continue;
    }
    std::string ext = path.extension().string();
    if (ext != ".yaml" && ext != ".yml") continue;
    fs::path rel = path.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") continue;
    out.push_back(unicode::to_lossy_utf8(rel.string()));
  }
  return {};
}

}  // namespace

Status<error::CommandError> collect_yaml_files(const fs::path& base, const fs::path& dir,
                                               std::vector<std::string>& out) {
  Visited visited;
  first_visit(dir, visited);
  if (std::error_code ec = walk(base, dir, out, visited))
    return std::unexpected(error::CommandError{error::ErrorCode::IoError,
                                               fmt::format("Failed to read directory: {}", ec.message())});
  return {};
}

doc::Node LoadProcedureResponse::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("procedure_dir", doc::Node::string(procedure_dir));
  n.add("config", config.to_json());
  n.add("validation", validation.to_json());
  return n;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(LoadProcedureResponse, "procedure::commands", "LoadProcedureResponse", ZR_NODOC,
            return record({
                req("procedure_dir", text()),
                req("config", c.reference<procedure::schema::ProcedureDefinition>()),
                req("validation", c.reference<validation::ValidationResult>()),
            });)

}  // namespace zr::procedure::commands
