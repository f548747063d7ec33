#include "lib/run.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "contract/contract.h"
#include "core/log.h"
#include "grpc_process/socket_folder.h"
#include "lib/app.h"
#include "lib/bridge.h"
#include "lib/close.h"
#include "lib/plugins.h"
#include "lib/window.h"
#include "process/group_registry.h"
#include "process/subreaper.h"
#include "process/sweep.h"
#include "shell/plugins/single_instance/deep_links.h"
#include "shell/plugins/single_instance/single_instance.h"

namespace zr::lib {
namespace {

struct ContextThread {
  const std::function<AppContext()>* make;
  ContextOutcome outcome;
};

void* build_on_thread(void* arg) {
  auto* job = static_cast<ContextThread*>(arg);
  try {
    job->outcome.context = (*job->make)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zintrover-studio: the generated context panicked during creation: %s\n", e.what());
    job->outcome.status = 101;
  } catch (...) {
    std::fprintf(stderr, "zintrover-studio: the generated context panicked during creation\n");
    job->outcome.status = 101;
  }
  return nullptr;
}

struct Desktop {
  std::unique_ptr<contract::Contract> contract;
  std::unique_ptr<DesktopApp> app;
  std::unique_ptr<Window> window;
  std::unique_ptr<Bridge> bridge;
  std::optional<std::filesystem::path> bridge_file;
  std::atomic<bool> closing{false};
  std::mutex close_mutex;
  int close_status = 0;                                 // guarded by close_mutex
  std::optional<std::filesystem::path> close_exec;      // guarded by close_mutex
  std::vector<std::string> argv;
  std::unique_ptr<shell::plugins::SingleInstance> instance;
  std::atomic<DesktopApp*> forward_to{nullptr};  // where handed-over launches go
};

Desktop* g_desktop = nullptr;

// The end of every exit: calls stopped, every child group killed, then the
// process ends (or becomes the new image of a restart).
[[noreturn]] void finish(int status, const std::optional<std::filesystem::path>& then_exec) {
  Desktop& d = *g_desktop;
  d.app->window_gone();
  d.app->stop_calls();
  d.app->registry().tasks.stop_all();
  process::kill_all_registered_groups();
  process::kill_child_process_groups();
  process::kill_adopted();
  grpc_process::remove_socket_folder();
  std::fflush(stdout);
  std::fflush(stderr);
  if (then_exec) {
    // The new process announces its bridge again, in the same file.
    if (d.bridge_file) ::unlink(d.bridge_file->c_str());
    std::vector<char*> args;
    for (std::string& a : d.argv) args.push_back(a.data());
    args.push_back(nullptr);
    ::execv(then_exec->c_str(), args.data());
    std::fprintf(stderr, "zintrover-studio: cannot restart %s\n", then_exec->c_str());
    status = 1;
  }
  ::_exit(status);
}

// The close path (a window close, a signal, an exit a plug-in asks for):
// the clean-up task, then the exit with `status` (or the restart into
// `then_exec`) on the window's thread. A second request while closing
// changes nothing.
void begin_close(int status, std::optional<std::filesystem::path> then_exec = std::nullopt) {
  Desktop& d = *g_desktop;
  {
    std::lock_guard lock(d.close_mutex);
    if (d.closing.exchange(true)) return;
    d.close_status = status;
    d.close_exec = std::move(then_exec);
  }
  std::thread([] {
    Desktop& desk = *g_desktop;
    run_close(desk.app->registry(), desk.app.get(), kCloseLimit, [] {
      post_to_window([] {
        Desktop& dd = *g_desktop;
        std::unique_lock lock(dd.close_mutex);
        int code = dd.close_status;
        std::optional<std::filesystem::path> exec = dd.close_exec;
        lock.unlock();
        finish(code, exec);
      });
    });
  }).detach();
}

gboolean on_signal(gpointer data) {
  begin_close(128 + GPOINTER_TO_INT(data));
  return G_SOURCE_CONTINUE;
}

}  // namespace

namespace {

// A GLib source's callback and its data's release, for work boxed on the heap.
gboolean run_boxed_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_boxed(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_window(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_boxed_once, new std::function<void()>(std::move(work)), free_boxed);
}

void post_to_window_after(std::chrono::milliseconds delay, std::function<void()> work) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_boxed_once,
                     new std::function<void()>(std::move(work)), free_boxed);
}

ContextOutcome create_context_on_big_stack(const std::function<AppContext()>& make) {
  ContextThread job{&make, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStackBytes);
  pthread_t thread;
  int made = pthread_create(&thread, &attr, build_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (made != 0) {
    std::fprintf(stderr, "zintrover-studio: unable to create thread with 8MiB stack\n");
    return ContextOutcome{std::nullopt, 101};
  }
  pthread_join(thread, nullptr);
  return std::move(job.outcome);
}

void run(int argc, char** argv) {
  // From the start, before any child exists: what a phase or plug starts and
  // leaves behind, also in a session of its own, is adopted by us instead of
  // by init, reaped, and killed at its run's end or at exit.
  if (Result<void> adopted = process::become_subreaper(); !adopted)
    std::fprintf(stderr, "zintrover-studio: cannot become a child subreaper: %s\n", adopted.error().c_str());
  static Desktop desktop;
  g_desktop = &desktop;
  Desktop& d = desktop;
  d.argv.assign(argv, argv + argc);
  const char* bridge_variable = std::getenv(std::string(kBridgeVariable).c_str());
  if (bridge_variable != nullptr && *bridge_variable != '\0') d.bridge_file = std::filesystem::path(bridge_variable);

  // One instance per user: a later launch hands its arguments over and
  // ends here. With the bridge on, each bridge file has its own instance
  // (tests run many applications side by side).
  {
    std::error_code cwd_ec;
    shell::plugins::ForwardedLaunch launch{{argv + std::min(argc, 1), argv + argc},
                                           std::filesystem::current_path(cwd_ec).string()};
    const std::filesystem::path folder = d.bridge_file ? shell::plugins::bridge_instance_folder(*d.bridge_file)
                                                       : shell::plugins::instance_folder();
    // A folder we cannot have to ourselves (another account made it, say)
    // costs the guard against a second window, never the start.
    if (Status<> prepared = shell::plugins::prepare_instance_folder(folder); !prepared) {
      std::fprintf(stderr, "zintrover-studio: warning: %s; starting without the one-instance check\n",
                   prepared.error().c_str());
    } else {
      auto instance = shell::plugins::start_or_forward(folder, launch, [](shell::plugins::ForwardedLaunch l) {
        if (DesktopApp* app = g_desktop->forward_to.load()) shell::plugins::forward_deep_links(*app, l);
      });
      if (!instance) {
        std::fprintf(stderr, "zintrover-studio: %s\n", instance.error().c_str());
        std::exit(1);
      }
      if (!*instance) std::exit(0);
      d.instance = std::move(*instance);
    }
  }

  // 1. The front-end contract.
  d.contract = std::make_unique<contract::Contract>(contract::build_contract());
  // 2-7. The application: its plug-ins, the registry (the one managed
  // state), the window-event handler (begin_close), the dispatcher.
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  d.app = std::make_unique<DesktopApp>(*d.contract, AppOptions{
                                                        .exe_dir = exe.parent_path(),
                                                        .folders = app_folders(),
                                                        .bridge_mode = d.bridge_file.has_value(),
                                                        .post = post_to_window,
                                                        .post_after = post_to_window_after,
                                                        .window_thread = std::this_thread::get_id(),
                                                        .exit =
                                                            [](int status, std::optional<std::filesystem::path> exec) {
                                                              begin_close(status, std::move(exec));
                                                            },
                                                    });
  install_desktop_logger(d.app->events(), stdout);
  register_plugins(*d.app);
  d.forward_to = d.app.get();
  // The set-up handler: the event names mounted for emission by type (the
  // one registry every emitter sends through).
  (void)contract::EventRegistry::application();

  // 8. The configuration, on its own 8 MiB thread.
  ContextOutcome created = create_context_on_big_stack(build_context);
  if (!created.context) {
    std::fflush(stdout);
    ::_exit(created.status);
  }
  const AppContext& context = *created.context;

  // 9. The application and its window.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "zintrover-studio: cannot open the window: no display (is DISPLAY set?)\n");
    finish(1, std::nullopt);
  }
  // The executable starts with both blocked (src/main.cc); the window's
  // thread takes them from here on, through GLib's handler.
  g_unix_signal_add(SIGINT, on_signal, GINT_TO_POINTER(SIGINT));
  g_unix_signal_add(SIGTERM, on_signal, GINT_TO_POINTER(SIGTERM));
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
  d.window = Window::open(*d.app, context,
                          WindowOptions{.echo_handler = d.bridge_file.has_value(), .on_close = [] { begin_close(0); }});
  d.app->set_native_window(d.window->widget());
  if (d.bridge_file) {
    Result<std::unique_ptr<Bridge>> bridge = Bridge::start(*d.app, *d.bridge_file);
    if (!bridge) {
      std::fprintf(stderr, "zintrover-studio: %s\n", bridge.error().c_str());
      d.bridge_file.reset();
      finish(1, std::nullopt);
    }
    d.bridge = std::move(*bridge);
  }

  // 10. The window's event loop, for the rest of the process's life.
  gtk_main();
  finish(0, std::nullopt);
}

}  // namespace zr::lib
