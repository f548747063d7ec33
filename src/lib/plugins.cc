#include "lib/plugins.h"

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
  // The service plug-ins (src/shell/plugins/) are added here, in the order
  // of the file comment, as they are built.
  (void)app;
}

}  // namespace zr::lib
