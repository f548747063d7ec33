// File: shell/plugins/services.h
//
// add_plugin_services() registers the plug-in services the desktop start-up
// installs beside the shell's own (event, resources, app): store, shell
// (open), fs, http, dialog, updater, process, path and window. It answers
// the file-system plug-in, whose scope the window widens with what the user
// drops onto it. The HTTP plug-in sends a file as a body (an upload's
// attachment) only when it lies inside the file-system plug-in's scope and
// `open_body_file` opens it.
//
// Example:
//   FsPlugin& fs = add_plugin_services(app.plugins(), app.host(), {.updater = config});
#pragma once

#include "shell/plugin.h"
#include "shell/plugins/fs/fs_plugin.h"
#include "shell/plugins/http/http_plugin.h"
#include "shell/plugins/updater/updater_plugin.h"

namespace zr::shell::plugins {

struct ServicesConfig {
  UpdaterConfig updater;  // its `executable` is also what a restart runs
  std::string opener = "xdg-open";
  BodyFileOpener open_body_file;  // none: no file is sent
  HttpDeadlines http_deadlines;   // the HTTP plug-in's exchanges
};

FsPlugin& add_plugin_services(PluginRegistry& registry, PluginHost& host, ServicesConfig config);

}  // namespace zr::shell::plugins
