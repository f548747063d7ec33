#include "lib/plugins.h"

#include <filesystem>

#include "lib/config.h"
#include "shell/plugins/services.h"

namespace zr::lib {

log::Sink install_desktop_logger(EventHub& events, std::FILE* out) {
  log::set_max_level(log::Level::Debug);
  log::clear_target_levels();
  return log::set_sink([&events, out](const log::Record& r) {
    std::string line(r.message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
    events.console(r.level, r.message);
  });
}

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
