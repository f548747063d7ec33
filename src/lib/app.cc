/*
 * Assembles the desktop application's services and lends them to the plug-ins through DesktopHost,
 * which forwards each call to the DesktopApp it refers to. Calls run through the invoker, which is
 * built on the dispatcher, so tear-down follows that dependency backwards. Work for the window
 * goes through options_.post, and run_on_window_thread() adds a wait until it has run. Scripted
 * dialog answers sit in a first-in, first-out queue under dialog_mutex_.
 */
#include "lib/app.h"

#include <unistd.h>

#include <condition_variable>

#include <fmt/format.h>

#include "doc/json.h"
#include "lib/builtin_plugins.h"

namespace zr::lib {

// events_ takes its callbacks from options_, not from the moved-from parameter, so options_ must
// stay declared before events_.
DesktopApp::DesktopApp(const contract::Contract& contract, AppOptions options)
    : options_(std::move(options)),
      registry_(std::make_unique<execution::OrchestratorState>()),
      events_(options_.post, options_.post_after) {
  plugins_.add(make_event_plugin(events_));
  plugins_.add(make_resources_plugin());
  plugins_.add(make_app_plugin());
  dispatcher_ = std::make_unique<Dispatcher>(
      contract.commands, Services{.app = this, .registry = registry_.get(), .watched = &watched_});
  invoker_ = std::make_unique<Invoker>(*dispatcher_, plugins_, host_, grant_table());
}

shell::AppHandle& DesktopHost::app() { return app_; }
shell::ResourceTable& DesktopHost::resources() { return app_.resources(); }
std::filesystem::path DesktopHost::data_dir() { return app_.folders().data; }
std::filesystem::path DesktopHost::config_dir() { return app_.folders().config; }
std::filesystem::path DesktopHost::cache_dir() { return app_.folders().cache; }
bool DesktopHost::bridge_mode() { return app_.bridge_mode(); }
bool DesktopHost::run_on_window_thread(std::function<void()> work) { return app_.run_on_window_thread(std::move(work)); }
void* DesktopHost::native_window() { return app_.native_window(); }
void DesktopHost::request_exit(int status, std::optional<std::filesystem::path> then_exec) {
  app_.request_exit(status, std::move(then_exec));
}
std::optional<doc::Node> DesktopHost::take_scripted_dialog_answer() { return app_.take_scripted_dialog_answer(); }

DesktopApp::~DesktopApp() {
  // Both are told to stop before either is freed. The invoker was given a reference to the
  // dispatcher, so it goes first.
  stop_calls();
  invoker_.reset();
  dispatcher_.reset();
}

void DesktopApp::stop_calls() {
  dispatcher_->stop();
  invoker_->stop();
}

Result<void> DesktopApp::emit(std::string_view event_name, doc::Node payload) {
  events_.emit(event_name, doc::write_json(payload));
  return {};
}

Result<std::filesystem::path> DesktopApp::resource_path(std::string_view relative) {
  return shell::resolve_inside(options_.exe_dir, relative);
}

Result<std::filesystem::path> DesktopApp::config_dir() { return options_.folders.config; }

Result<shell::SidecarCommand> DesktopApp::sidecar(std::string_view program) {
  std::filesystem::path path = TRY(shell::resolve_inside(options_.exe_dir / "binaries", program));
  if (::access(path.c_str(), X_OK) != 0) {
    return std::unexpected(fmt::format("Sidecar {} not found at {}", program, path.string()));
  }
  return shell::SidecarCommand(path);
}

bool DesktopApp::run_on_window_thread(std::function<void()> work) {
  if (!window_alive_) return false;
  // Posting and then waiting here would block the very thread that has to run the work, so it runs
  // in place.
  if (std::this_thread::get_id() == options_.window_thread) {
    work();
    return true;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool ran = false;
  };
  // Shared by the waiter and the posted work, because the waiter may give up first: after a false
  // answer the work can still run later, and it needs a live Done to write to.
  auto done = std::make_shared<Done>();
  options_.post([done, work = std::move(work)] {
    work();
    std::lock_guard lock(done->mutex);
    done->ran = true;
    done->cv.notify_all();
  });
  std::unique_lock lock(done->mutex);
  // The window may go while we wait: look again now and then.
  while (!done->cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done->ran; })) {
    if (!window_alive_) return false;
  }
  return true;
}

void DesktopApp::request_exit(int status, std::optional<std::filesystem::path> then_exec) {
  // Without an exit callback the request is dropped.
  if (options_.exit) options_.exit(status, std::move(then_exec));
}

std::optional<doc::Node> DesktopApp::take_scripted_dialog_answer() {
  std::lock_guard lock(dialog_mutex_);
  if (dialog_answers_.empty()) return std::nullopt;
  doc::Node answer = std::move(dialog_answers_.front());
  dialog_answers_.pop_front();
  return answer;
}

void DesktopApp::script_dialog_answers(std::vector<doc::Node> answers) {
  std::lock_guard lock(dialog_mutex_);
  // Added behind what is still queued: with a waiting and b, c scripted, the takes give a, b, c.
  for (doc::Node& a : answers) dialog_answers_.push_back(std::move(a));
}

}  // namespace zr::lib
