#include "lib/plugins.h"

#include <filesystem>
#include <system_error>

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
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  shell::plugins::UpdaterConfig updater;
  updater.current_version = std::string(kVersion);
  updater.executable = exe;
  shell::plugins::add_plugin_services(app.plugins(), app.host(), {.updater = std::move(updater)});
}

}  // namespace zr::lib
