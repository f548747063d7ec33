/*
 * Installs the desktop log sink and gathers the configuration of the plug-in services. The
 * updater's endpoints and key come from app_config(); in bridge mode environment variables may
 * replace them and the network deadlines. register_plugins moves the result into
 * add_plugin_services and gives the application the address of the fs plug-in it gets back. The
 * sink is process-wide, and run() installs it first so that a warning from register_plugins
 * already reaches it.
 */
#include "lib/plugins.h"

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "lib/config.h"
#include "reports/commands.h"
#include "shell/plugins/services.h"

namespace zr::lib {
namespace {

constexpr std::string_view kPluginsLogTarget = "zintrover_studio_lib::lib::plugins";

// With the test bridge on, a test may point the updater at its own server
// and key (a throw-away key, a loopback endpoint) and shorten the HTTP and
// update deadlines.
std::optional<std::string> bridge_override(const DesktopApp& app, const char* name) {
  // Outside bridge mode the environment is not even read, so a normal start keeps the configured
  // values.
  if (!app.bridge_mode()) return std::nullopt;
  const char* v = std::getenv(name);
  // A variable set to nothing counts as unset.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// The deadlines a test gives the HTTP and update exchanges, so that a slow
// server ends them within the test's time: "connect_ms=…,low_speed_bytes=…,
// low_speed_ms=…,total_ms=…", any of them (the rest keep their defaults).
Result<shell::plugins::HttpDeadlines> parse_deadlines(std::string_view text) {
  shell::plugins::HttpDeadlines d;
  // The slots point into d, so a field the text does not name keeps its default.
  const std::pair<std::string_view, uint64_t*> fields[] = {{"connect_ms", &d.connect_ms},
                                                           {"low_speed_bytes", &d.low_speed_bytes},
                                                           {"low_speed_ms", &d.low_speed_ms},
                                                           {"total_ms", &d.total_ms}};
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // The last item has no comma: npos + 1 would wrap to 0 and the same text would be parsed
    // forever, so the rest is emptied by hand.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t eq = item.find('=');
    uint64_t* field = nullptr;
    for (const auto& [name, slot] : fields)
      if (eq != std::string_view::npos && item.substr(0, eq) == name) field = slot;
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    uint64_t n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    // The number must use up the whole value: "5s" stops early, "-1" does not parse and a number
    // too large for 64 bits sets ec. One bad item refuses the whole list; of a repeated name the
    // last value wins.
    if (!field || value.empty() || ec != std::errc() || end != value.data() + value.size() || n == 0)
      return std::unexpected(fmt::format("\"{}\" is not one of connect_ms, low_speed_bytes, low_speed_ms or total_ms "
                                         "with a whole number above 0",
                                         item));
    *field = n;
  }
  return d;
}

}  // namespace

log::Sink install_desktop_logger(EventHub& events, std::FILE* out) {
  log::set_max_level(log::Level::Debug);
  log::clear_target_levels();
  // The sink keeps a reference to events and the bare out pointer, so both must outlive it.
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
  // Replaces the whole endpoint list, so the configured servers are not tried as well.
  if (auto e = bridge_override(app, "ZINTROVER_TEST_UPDATE_ENDPOINT")) services.updater.endpoints = {*e};
  if (auto k = bridge_override(app, "ZINTROVER_TEST_UPDATE_PUBKEY")) services.updater.pubkey = *k;
  if (auto t = bridge_override(app, "ZINTROVER_TEST_HTTP_DEADLINES")) {
    if (Result<shell::plugins::HttpDeadlines> d = parse_deadlines(*t)) {
      // One set of deadlines serves plain HTTP, the updater's answer and its file; when the text
      // is refused all three keep their defaults.
      services.http_deadlines = services.updater.answer_deadlines = services.updater.file_deadlines = *d;
    } else {
      ZR_LOG(Warn, kPluginsLogTarget, "ZINTROVER_TEST_HTTP_DEADLINES is ignored: {}", d.error());
    }
  }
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
