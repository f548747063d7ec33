#include "lib/plugins.h"

#include <cstdlib>

#include "lib/config.h"
#include "reports/commands.h"
#include "shell/plugins/services.h"

namespace zr::lib {
namespace {

// With the test bridge on, a test may point the updater at its own server
// and key (a throw-away key, a loopback endpoint).
std::optional<std::string> bridge_override(const DesktopApp& app, const char* name) {
  if (!app.bridge_mode()) return std::nullopt;
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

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
  const AppConfig& config = app_config();
  shell::plugins::ServicesConfig services;
  for (std::string_view e : config.updater_endpoints) services.updater.endpoints.emplace_back(e);
  services.updater.pubkey = std::string(config.updater_pubkey);
  if (auto e = bridge_override(app, "ZINTROVER_TEST_UPDATE_ENDPOINT")) services.updater.endpoints = {*e};
  if (auto k = bridge_override(app, "ZINTROVER_TEST_UPDATE_PUBKEY")) services.updater.pubkey = *k;
  services.updater.current_version = std::string(kVersion);
  services.updater.executable = shell::plugins::current_executable();
  // What an upload sends from the disk: a run folder's attachment.
  services.open_body_file = [](std::string_view path) -> Result<std::shared_ptr<const shell::plugins::HttpBodyFile>> {
    reports::commands::AttachmentFile file = TRY(reports::commands::open_attachment_file(path));
    return std::make_shared<const shell::plugins::HttpBodyFile>(
        shell::plugins::HttpBodyFile{std::move(file.fd), file.size, std::string(path)});
  };
  app.set_fs_plugin(&shell::plugins::add_plugin_services(app.plugins(), app.host(), std::move(services)));
}

}  // namespace zr::lib
