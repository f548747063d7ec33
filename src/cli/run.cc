#include "cli/run.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cli/command_line_run.h"
#include "cli/console_logger.h"
#include "cli/run_interrupt.h"
#include "cli/signal_watcher.h"
#include "core/log.h"
#include "grpc_process/socket_folder.h"
#include "process/group_registry.h"
#include "process/subreaper.h"

namespace zr::cli {

void run(const std::string& procedure_path) {
  // What a phase starts and leaves behind is adopted by us, not by init, so
  // it is reaped, and killed at the end of the run and at exit.
  if (Result<void> adopted = process::become_subreaper(); !adopted) {
    ZR_LOG(Warn, kLogTarget, "Failed to become a child subreaper: {}", adopted.error());
  }
  RunInterrupt interrupt;
  Result<std::unique_ptr<SignalWatcher>> watcher =
      SignalWatcher::start({SIGINT, SIGTERM}, [&interrupt](int signal) {
        const char* name = signal == SIGINT ? "SIGINT" : "SIGTERM";
        if (interrupt.interrupt(signal) == 1) {
          ZR_LOG(Warn, kLogTarget, "Received {}: killing the run's processes", name);
          return;
        }
        ZR_LOG(Error, kLogTarget, "Received {} again: killing every child process group and exiting now", name);
        process::kill_all_registered_groups();
        process::kill_adopted();
        grpc_process::remove_socket_folder();
        std::fflush(nullptr);
        ::_exit(interrupt_exit_status(*interrupt.signal()));
      });
  if (!watcher) {
    ZR_LOG(Error, kLogTarget, "Failed to create runtime: {}", watcher.error());
    std::exit(1);
  }
  int status = run_command_line(procedure_path, interrupt);
  watcher->reset();
  // Whatever the run's owners left: no child outlives the process.
  process::kill_all_registered_groups();
  process::kill_adopted();
  std::exit(status);
}

}  // namespace zr::cli
