/*
 * Turns a folder number into a path, taken from the environment, user-dirs.dirs, the password
 * database or the host. resolve_base_directory() picks the source; most XDG cases go through
 * xdg_base() or xdg_user_dir(), which rely on home_dir() for their fallbacks. Nothing is cached
 * here, so a changed variable or file shows in the next call.
 */
#include "shell/plugins/path/base_directory.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace zr::shell::plugins {
namespace {

namespace fs = std::filesystem;

// An empty or relative value counts as unset, so callers fall back instead of returning a path
// that depends on the working directory.
std::optional<fs::path> env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

Result<fs::path> xdg_base(const char* var, std::string_view below_home) {
  if (auto p = env_path(var)) return *p;
  // The home folder is looked up only once the variable has given no path, so a set XDG_CACHE_HOME
  // works even where no home folder can be found.
  return TRY(home_dir()) / below_home;
}

}  // namespace

Result<fs::path> home_dir() {
  if (auto p = env_path("HOME")) return *p;
  // The entry lives in static storage that a later getpwuid() may overwrite, so the folder is
  // copied into a path at once.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return fs::path(pw->pw_dir);
  return std::unexpected(std::string("the home folder cannot be determined"));
}

Result<fs::path> xdg_user_dir(std::string_view name, std::string_view fallback) {
  const fs::path home = TRY(home_dir());
  const fs::path config = TRY(xdg_base("XDG_CONFIG_HOME", ".config"));
  // Lines of the form XDG_DOCUMENTS_DIR="$HOME/Documents" (or an absolute path).
  std::ifstream in(config / "user-dirs.dirs");
  // The equals sign is part of the key, so a longer variable name does not match. A missing file
  // simply yields no lines and ends in the fallback.
  const std::string key = fmt::format("XDG_{}_DIR=", name);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    // An unquoted value is passed over, and the search goes on to later lines; the first usable
    // entry wins.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // "$HOME/Dokumente" leaves "/Dokumente" after the cut; relative_path() drops its slash,
    // because joining an absolute path would discard home.
    if (value.starts_with("$HOME")) return home / fs::path(value.substr(5)).relative_path();
    if (value.starts_with("/")) return fs::path(value);
  }
  return home / fallback;
}

Result<fs::path> resolve_base_directory(PluginHost& host, uint64_t number) {
  switch (static_cast<BaseDirectory>(number)) {
    case BaseDirectory::Audio: return xdg_user_dir("MUSIC", "Music");
    case BaseDirectory::Cache: return xdg_base("XDG_CACHE_HOME", ".cache");
    case BaseDirectory::Config: return xdg_base("XDG_CONFIG_HOME", ".config");
    case BaseDirectory::Data:
    case BaseDirectory::LocalData: return xdg_base("XDG_DATA_HOME", ".local/share");
    case BaseDirectory::Document: return xdg_user_dir("DOCUMENTS", "Documents");
    case BaseDirectory::Download: return xdg_user_dir("DOWNLOAD", "Downloads");
    case BaseDirectory::Picture: return xdg_user_dir("PICTURES", "Pictures");
    case BaseDirectory::Public: return xdg_user_dir("PUBLICSHARE", "Public");
    case BaseDirectory::Video: return xdg_user_dir("VIDEOS", "Videos");
    case BaseDirectory::Resource: {
      fs::path inside = TRY(host.app().resource_path("python"));
      return inside.parent_path();
    }
    case BaseDirectory::Temp: {
      // The error_code overload reports a missing temporary folder as a value, where the plain one
      // would throw.
      std::error_code ec;
      fs::path t = fs::temp_directory_path(ec);
      if (ec) return std::unexpected(fmt::format("the temporary folder cannot be determined: {}", ec.message()));
      return t;
    }
    case BaseDirectory::AppConfig: return host.config_dir();
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData: return host.data_dir();
    case BaseDirectory::AppCache: return host.cache_dir();
    case BaseDirectory::AppLog: return host.data_dir() / "logs";
    case BaseDirectory::Desktop: return xdg_user_dir("DESKTOP", "Desktop");
    case BaseDirectory::Executable: return xdg_base("XDG_BIN_HOME", ".local/bin");
    case BaseDirectory::Font: return TRY(xdg_base("XDG_DATA_HOME", ".local/share")) / "fonts";
    case BaseDirectory::Home: return home_dir();
    case BaseDirectory::Runtime:
      // This variable has no fallback below the home folder, so an unset, empty or relative value
      // is an error.
      if (auto p = env_path("XDG_RUNTIME_DIR")) return *p;
      return std::unexpected(std::string("unknown path: the runtime folder (XDG_RUNTIME_DIR is not set)"));
    case BaseDirectory::Template: return xdg_user_dir("TEMPLATES", "Templates");
  }
  return std::unexpected(fmt::format("unknown base directory: {}", number));
}

}  // namespace zr::shell::plugins
