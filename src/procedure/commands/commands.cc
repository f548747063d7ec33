#include "procedure/commands/commands.h"

#include <sys/stat.h>

#include <utility>

#include <fmt/format.h>

#include "core/unicode.h"

namespace zr::procedure::commands {
namespace fs = std::filesystem;
namespace {

using Visited = std::vector<std::pair<dev_t, ino_t>>;

Status<error::CommandError> walk(const fs::path& base, const fs::path& dir, std::vector<std::string>& out,
                                 Visited& on_path) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec)
    return std::unexpected(error::CommandError{error::ErrorCode::IoError,
                                               fmt::format("Failed to read directory: {}", ec.message())});
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::error_code sec;
    bool is_dir = fs::is_directory(path, sec);  // follows links
    if (sec) continue;
    if (is_dir) {
      if (path.filename() == "pending") continue;
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) continue;
      std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
      bool looping = false;
      for (const auto& v : on_path) looping = looping || v == id;
      if (looping) continue;
      on_path.push_back(id);
      auto r = walk(base, path, out, on_path);
      on_path.pop_back();
      if (!r) return r;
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
  Visited on_path;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) on_path.emplace_back(st.st_dev, st.st_ino);
  return walk(base, dir, out, on_path);
}

doc::Node LoadProcedureResponse::to_json() const {
  doc::Node n = doc::Node::map();
  n.add("procedure_dir", doc::Node::string(procedure_dir));
  n.add("config", config.to_json());
  n.add("validation", validation.to_json());
  return n;
}

}  // namespace zr::procedure::commands
