// zintrover-studio: the executable. The first argument chooses the mode:
// "run <procedure.yaml>" runs one procedure from the command line, "help"
// prints the usage, anything else opens the desktop application.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/console_logger.h"
#include "cli/modes.h"
#include "cli/run.h"

namespace {

// The desktop application. This build has no window: it says so and ends
// with status 1.
int run_desktop() {
  std::fputs("zintrover-studio: the desktop window is not available in this build; "
             "use 'run <procedure.yaml>' or 'help'\n",
             stderr);
  return 1;
}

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
      return run_desktop();
  }
  return 0;
}
