// zintrover-studio: the executable. The first argument chooses the mode:
// "run <procedure.yaml>" runs one procedure from the command line, "help"
// prints the usage, anything else opens the desktop application.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/console_logger.h"
#include "cli/modes.h"
#include "cli/run.h"
#include "lib/desktop_module.h"

// The desktop module's image, carried by the executable (generated source).
extern "C" const unsigned char zr_desktop_module_image[], zr_desktop_module_image_end[];

namespace {

// SIGINT and SIGTERM are blocked before any library's constructor runs:
// the script engine starts a thread of its own at load time, and a thread
// created with those signals open would take them with their default action
// (the process dies) instead of the command line's signal watcher or the
// window's close path, which unblock or read them themselves.
void block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const block_stop_signals_early)() = block_stop_signals;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  switch (zr::cli::choose_mode(args)) {
    case zr::cli::Mode::Run: {
      zr::cli::init_logger();
      std::optional<std::string> path = zr::cli::procedure_path_argument(args);
      if (!path) {
        zr::cli::print_help(args[0]);
        return 1;
      }
      zr::cli::run(*path);
    }
    case zr::cli::Mode::Help:
      zr::cli::print_help(args[0]);
      return 0;
    case zr::cli::Mode::Desktop:
      return zr::lib::run_desktop_module(
          {zr_desktop_module_image, static_cast<size_t>(zr_desktop_module_image_end - zr_desktop_module_image)}, argc,
          argv);
  }
  return 0;
}
