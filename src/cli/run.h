// File: cli/run.h
//
// cli::run: the command-line mode from the parsed procedure path to the
// end of the process. It sets up what carries the run (the signal watcher
// thread with its descriptors), runs the command-line run on the calling
// thread and ends the process with the run's status.
//
// Interrupts: the first SIGINT or SIGTERM takes the run's kill path (see
// cli/run_interrupt.h; exit status 130 or 143 once the run has shut down);
// a second one kills every child process group still registered and ends
// the process at once with the same status.
//
// Thread: the main thread, before any other thread is started.
#pragma once

#include <string>

namespace zr::cli {

// run()
//
// Never returns. When the watcher cannot be set up: error "Failed to
// create runtime: {}" and status 1.
[[noreturn]] void run(const std::string& procedure_path);

}  // namespace zr::cli
