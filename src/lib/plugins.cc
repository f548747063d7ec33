#include "lib/plugins.h"

#include <filesystem>
#include <system_error>

#include "lib/config.h"
#include "shell/plugins/services.h"

namespace zr::lib {

void register_plugins(DesktopApp& app) {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  shell::plugins::UpdaterConfig updater;
  updater.current_version = std::string(kVersion);
  updater.executable = exe;
  shell::plugins::add_plugin_services(app.plugins(), app.host(), {.updater = std::move(updater)});
}

}  // namespace zr::lib
