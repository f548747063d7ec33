/*
 * Answers the path commands by working on path text; resolve_directory alone also consults the
 * host and the environment. invoke() wraps the call in Args and passes it to the function for that
 * command, which returns a string node or an error. An empty optional means the command is not
 * handled here, which keeps it apart from one that failed.
 */
#include "shell/plugins/path/path_plugin.h"

#include <filesystem>

#include <fmt/format.h>

#include "shell/plugins/args.h"
#include "shell/plugins/path/base_directory.h"

namespace zr::shell::plugins {
namespace {

namespace fs = std::filesystem;

Result<doc::Node> join(const Args& a) {
  const doc::Node* parts = TRY(a.value("paths"));
  if (parts->kind != doc::Kind::Seq) return std::unexpected(a.invalid("paths", "expected a list of strings"));
  fs::path out;
  for (const doc::Node& p : parts->items) {
    if (p.kind != doc::Kind::String) return std::unexpected(a.invalid("paths", fmt::format("invalid type: {}, expected a string", describe(p))));
    // Appending an absolute part replaces what came before: "/x" then "/abs" gives "/abs". Empty
    // parts are skipped because appending one would add a trailing slash.
    if (!p.text.empty()) out /= p.text;
  }
  // Normalizing is textual, so "a/b/../c" becomes "a/c" without following links. An empty list
  // gives an empty string.
  return doc::Node::string(out.lexically_normal().string());
}

// The last component, ignoring trailing slashes.
Result<doc::Node> basename(const Args& a) {
  std::string path = TRY(a.string("path"));
  std::optional<std::string> ext = TRY(a.opt_string("ext"));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  fs::path name = fs::path(path).filename();
  if (name.empty() || name == "/" || name == "..") return std::unexpected(std::string("Could not get path basename"));
  std::string out = name.string();
  if (ext) {
    std::string e = ext->starts_with('.') ? *ext : "." + *ext;
    // The strict size test keeps a name that consists of the extension alone: ".json" with "json"
    // stays whole, while "report.json" becomes "report".
    if (out.size() > e.size() && out.ends_with(e)) out.resize(out.size() - e.size());
  }
  return doc::Node::string(out);
}

Result<doc::Node> dirname(const Args& a) {
  std::string path = TRY(a.string("path"));
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  fs::path parent = fs::path(path).parent_path();
  // The parent of "/" is "/" itself, so the root needs its own test; a bare name such as "file"
  // has an empty parent and fails too.
  if (parent.empty() || path == "/") return std::unexpected(std::string("Could not get path dirname"));
  return doc::Node::string(parent.string());
}

Result<doc::Node> resolve_directory(const Args& a, PluginHost& host) {
  uint64_t number = TRY(a.u64("directory"));
  fs::path dir = TRY(resolve_base_directory(host, number));
  std::optional<std::string> below = TRY(a.opt_string("path"));
  if (below && !below->empty()) {
    fs::path rel(*below);
    // Without this refusal, the append below would let an absolute path replace the chosen folder.
    if (rel.is_absolute()) return std::unexpected(fmt::format("path must be relative to the folder: {}", *below));
    dir /= rel;
  }
  return doc::Node::string(dir.lexically_normal().string());
}

}  // namespace

std::optional<Result<doc::Node>> PathPlugin::invoke(const PluginCall& call) {
  Args a(call);
  if (call.command == "join") return join(a);
  if (call.command == "basename") return basename(a);
  if (call.command == "dirname") return dirname(a);
  if (call.command == "resolve_directory") return resolve_directory(a, call.host);
  return std::nullopt;
}

}  // namespace zr::shell::plugins
