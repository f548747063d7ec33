// File: lib/run.h
//
// The desktop application's start-up, `run`: in order, the front-end
// contract; the plug-ins (logging first: standard output, then the page's
// console, level debug, the message alone); the run registry as the one
// managed state; the window-event handler, the dispatcher and the set-up
// handler (which mounts the event names); the configuration, created on a
// thread with an 8 MiB stack; the window; the GTK main loop. It never
// returns: the process ends with the exit code the application asks for
// (0 after a window close, 128 + the signal after SIGINT or SIGTERM).
//
// Without a display it writes one line on standard error and ends with
// status 1. A failure to create the configuration: one line, status 101;
// no thread for it: "unable to create thread with 8MiB stack".
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "lib/config.h"

namespace zr::lib {

inline constexpr size_t kConfigStackBytes = 8u << 20;

[[noreturn]] void run(int argc, char** argv);

// post_to_window()
//
// Queues `work` for the window's thread (the default GLib main context),
// behind what is queued; never runs it inline. Any thread.
void post_to_window(std::function<void()> work);
// The same, once `delay` has passed.
void post_to_window_after(std::chrono::milliseconds delay, std::function<void()> work);

// create_context_on_big_stack()
//
// Runs `make` on a thread with an 8 MiB stack and waits for it: the
// context, or the exit status with its one line written to standard error
// (101 when `make` threw; "unable to create thread with 8MiB stack" when the
// thread could not be made).
struct ContextOutcome {
  std::optional<AppContext> context;
  int status = 0;
};
ContextOutcome create_context_on_big_stack(const std::function<AppContext()>& make);

}  // namespace zr::lib
