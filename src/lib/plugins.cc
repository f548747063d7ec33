#include "lib/plugins.h"

#include <filesystem>

#include "lib/config.h"
#include "shell/plugins/services.h"

namespace zr::lib {

void register_plugins(DesktopApp& app) {
  // The service plug-ins of src/shell/plugins/, in their own order. A
  // restart and an update's install run this executable again.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  shell::plugins::ServicesConfig config;
  config.updater.current_version = std::string(kVersion);
  config.updater.executable = self;
  shell::plugins::add_plugin_services(app.plugins(), app.host(), std::move(config));
}

}  // namespace zr::lib
