// File: shell/plugins/path/base_directory.h
//
// The folders the page names by number ("directory": 6 is the documents
// folder), resolved with the XDG rules: the user-dirs.dirs entries of the
// configuration folder for documents, desktop, downloads and the like
// (falling back to the folder of that name in the home folder), the XDG
// base variables for cache, configuration and data, and the application's
// own folders from the PluginHost. The fs plug-in takes the same numbers
// as "baseDir".
//
// Example:
//   std::filesystem::path docs = TRY(resolve_base_directory(host, 6));
#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"
#include "shell/plugin.h"

namespace zr::shell::plugins {

enum class BaseDirectory : uint8_t {
  Audio = 1, Cache, Config, Data, LocalData, Document, Download, Picture, Public, Video,
  Resource, Temp, AppConfig, AppData, AppLocalData, AppCache, AppLog, Desktop, Executable,
  Font, Home, Runtime, Template,
};

// The user's home folder ($HOME, else the password database's entry).
Result<std::filesystem::path> home_dir();

// An XDG user folder ("DOCUMENTS", "DESKTOP", ...) from
// $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/<fallback>.
Result<std::filesystem::path> xdg_user_dir(std::string_view name, std::string_view fallback);

// The folder of number `number`; an unknown number or a folder this
// machine lacks is an error naming it.
Result<std::filesystem::path> resolve_base_directory(PluginHost& host, uint64_t number);

}  // namespace zr::shell::plugins
