/*
 * Takes plug processes from their start to their end and keeps track of which stage each is in. A
 * start enters in_flight_, finds an interpreter, spawns a process or takes one over from held_,
 * waits until it is ready and then moves it into services_; a stop takes it out of services_
 * before it talks to the plug. Whoever moves a process out of a map under services_mu_ owns it
 * from then on, so the slow work runs without the lock. Each entry in in_flight_ carries a stop
 * source, which is how cancel_in_flight() reaches work that runs on other threads.
 */
#include "plugs/plug_service.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/uuid.h"
#include "doc/json.h"
#include "grpc_process/held_output.h"
#include "grpc_process/process_groups.h"
#include "grpc_process/run_secret.h"
#include "plugs/log_targets.h"
#include "plugs/plug_output.h"
#include "process/fd.h"
#include "python/environment.h"
#include "runtime/deadline.h"
#include "runtime/thread.h"
#include "serde/decode.h"

namespace zr::plugs {

using namespace std::chrono_literals;
using grpc_process::PlugServiceClient;
using runtime::Deadline;

namespace {

constexpr auto kReadyPollInterval = 100ms;
// The wait after the first readiness poll; each later wait doubles, up to
// kReadyPollInterval.
constexpr std::chrono::milliseconds kFirstReadyPollWait = 5ms;
// How long an orderly end of a start ahead waits for its start-up line
// before it kills the process instead.
constexpr auto kHeldStartUpWait = 5s;

// The resolver used when the options bring none; it gives the Python lookup the signature of
// PythonResolver.
Result<std::string> resolve_with_uv(const std::filesystem::path& dir, shell::AppHandle* app, std::stop_token stop) {
  return python::resolve_python_internal(dir, app, std::move(stop));
}

// Reduces the answer to a Cleanup call to the text for PlugStopReport, or nothing on success. A
// failed call gives its status text; an answer without success gives the plug's error or, when
// that is absent or empty, a fixed sentence, so a failure never looks like a success. An answer
// with success set counts as one even if it also carries an error text.
std::optional<std::string> cleanup_failure(const Result<::plug::CleanupResponse, grpc_process::CallStatus>& r) {
  if (!r) return r.error().to_string();
  if (r->success()) return std::nullopt;
  if (r->has_error() && !r->error().empty()) return r->error();
  return std::string("the plug answered without success and gave no reason");
}

}  // namespace

// One start ahead (start_ahead()): what a start must ask for to take it
// over, its held output, and the start-up on a thread of its own.
struct PlugServiceManager::HeldStart {
  InstanceKey key;
  std::string display_name;
  // Kept as written text, so a later start compares configurations by plain string equality.
  std::string config_json;
  std::string interpreter;
  shell::AppHandle* app = nullptr;
  std::shared_ptr<grpc_process::HeldOutput> output;
  // Written by the start-up thread as it ends; read only after its join.
  std::optional<Result<PlugProcess>> process;
  // Lets end_held() look for the end of the start-up without joining the thread. It is set after
  // `process` is written, but `process` is still read only after the join.
  std::atomic<bool> started_up{false};  // `process` is set
  runtime::Thread thread;
  // Declared last: gone before the thread is joined.
  std::optional<runtime::StopLink> on_caller_stop;
};

// Registers a start or a stop as in progress for as long as it lives.
class PlugServiceManager::InFlightScope {
 public:
  // REQUIRES: services_mu_ held by the caller.
  InFlightScope(PlugServiceManager& m, InstanceKey key, bool starting)
      : m_(m), flight_(std::make_shared<InFlight>(InFlight{std::move(key), starting, {}})) {
    // The list and the scope share the entry, so cancel_in_flight() can fire its stop source while
    // the operation runs on another thread.
    m_.in_flight_.push_back(flight_);
  }
  // Takes services_mu_, which is not recursive, so a scope must never end while its thread holds
  // that mutex. Callers therefore declare the scope outside their locked block. Removing an entry
  // that remove_locked() already took out does nothing.
  ~InFlightScope() {
    std::lock_guard lock(m_.services_mu_);
    remove_locked();
  }
  InFlightScope(const InFlightScope&) = delete;
  InFlightScope& operator=(const InFlightScope&) = delete;

  std::stop_token token() const { return flight_->stop.get_token(); }
  bool cancelled() const { return flight_->stop.stop_requested(); }
  // REQUIRES: services_mu_ held.
  void remove_locked() { m_.in_flight_.remove(flight_); }

 private:
  PlugServiceManager& m_;
  std::shared_ptr<InFlight> flight_;
};

// A failure to make the secret is stored in secret_ and not reported here; start_plug_service()
// returns it later.
PlugServiceManager::PlugServiceManager(std::filesystem::path procedure_dir, PlugServiceOptions options)
    : procedure_dir_(std::move(procedure_dir)),
      manager_id_(new_uuid_v4().to_string()),
      python_(options.python ? std::move(options.python) : PythonResolver(resolve_with_uv)),
      secret_(options.run_secret.empty() ? grpc_process::make_run_secret()
                                         : Result<std::string>(std::move(options.run_secret))) {
  ZR_LOG(Debug, kPlugServiceTarget, "Creating new PlugServiceManager with ID: {}", manager_id_);
}

PlugServiceManager::~PlugServiceManager() {
  ZR_LOG(Debug, kPlugServiceTarget, "PlugServiceManager {} being dropped, attempting teardown", manager_id_);
  // Held starts go first, because their threads may still be spawning processes; this call joins
  // those threads before the recorded plugs are killed.
  discard_held_starts(false);
  std::map<InstanceKey, PlugProcess> left;
  {
    std::lock_guard lock(services_mu_);
    left.swap(services_);
  }
  if (!left.empty()) {
    ZR_LOG(Warn, kPlugServiceTarget, "Found {} services still running during drop, attempting force teardown",
           left.size());
  }
  // Every group gets its signal before any handle reaps its child, so the
  // plugs die together and nothing waits for one of them first.
  for (const auto& [key, process] : left) {
    ZR_LOG(Debug, kPlugServiceTarget, "Force killing plug {}", key.text());
    // The test comes before the cast because a negative pid would turn into a large unsigned
    // number.
    if (process.pid() > 0) grpc_process::kill_process_group(static_cast<uint32_t>(process.pid()));
  }
  left.clear();
  ZR_LOG(Debug, kPlugServiceTarget, "PlugServiceManager {} teardown complete", manager_id_);
}

Result<std::filesystem::path> PlugServiceManager::plug_script(shell::AppHandle* app) const {
  if (!app) return find_plug_script_cli();
  Result<std::filesystem::path> p = app->resource_path(kPlugScriptResource);
  if (!p) return std::unexpected(fmt::format("Failed to resolve zr_plug.py: {}", p.error()));
  return p;
}

// Shared by start_plug_service() and start_ahead(), so a process that is taken over runs with the
// same command line as a fresh one. It reads *secret_ without a test: both callers check secret_
// first and must go on doing so.
grpc_process::SpawnOptions PlugServiceManager::spawn_options(const InstanceKey& key, std::string_view display_name,
                                                              std::string config_json, std::string interpreter,
                                                              std::filesystem::path script) const {
  grpc_process::SpawnOptions opts;
  opts.interpreter = std::move(interpreter);
  opts.script = std::move(script);
  opts.args = {"--procedure-dir", procedure_dir_.string(), "--plug-name",  key.plug_key,
               "--display-name",  std::string(display_name), "--plug-config", std::move(config_json)};
  opts.run_secret = *secret_;
  // A plug starts in the procedure folder, as a worker does, so a relative
  // path in its code means the same wherever the back end was started.
  std::error_code ec;
  // weakly_canonical() resolves the part of the path that exists and accepts a missing rest; if it
  // fails, the folder is used as it was given.
  std::filesystem::path cwd = std::filesystem::weakly_canonical(procedure_dir_, ec);
  opts.cwd = ec ? procedure_dir_ : std::move(cwd);
  return opts;
}

// Prepares everything without the lock, then checks the key, starts the thread and records the
// held start in one locked section. A start_plug_service() of the same key therefore sees either
// nothing or a complete entry.
void PlugServiceManager::start_ahead(const InstanceKey& key, std::string display_name, const doc::Node& plug_config,
                                     std::string interpreter, shell::AppHandle* app, std::stop_token stop) {
  Result<std::filesystem::path> script = plug_script(app);
  if (!script || !secret_) return;  // the start itself says why
  auto held = std::make_shared<HeldStart>();
  held->key = key;
  held->display_name = std::move(display_name);
  held->config_json = doc::write_json(plug_config);
  held->interpreter = std::move(interpreter);
  held->app = app;
  // The first callback forwards a line with the time it was received, so a plain line that was
  // held back keeps its own time and not that of the release. The second reports how many early
  // lines were lost.
  held->output = std::make_shared<grpc_process::HeldOutput>(
      [source = PlugOutputSource{app, key.text(), key.plug_key, held->display_name, key.slot_id}](
          std::string_view line, UtcTime received) { forward_plug_line(source, line, received); },
      [instance = key.text()](size_t lines) {
        ZR_LOG(Warn, kPlugServiceTarget, "Plug service {}: {} earlier lines of its output were not kept", instance,
               lines);
      });
  grpc_process::SpawnOptions opts =
      spawn_options(key, held->display_name, held->config_json, held->interpreter, std::move(*script));
  opts.on_output = grpc_process::HeldOutput::handler(held->output);

  std::lock_guard lock(services_mu_);
  // Only starts count here: a stop of the same key still in progress does not prevent a new start.
  const bool starting = std::any_of(in_flight_.begin(), in_flight_.end(),
                                    [&](const auto& f) { return f->starting && f->key == key; });
  if (starting || services_.contains(key) || held_.contains(key)) return;
  // The thread only begins the start-up; nothing here waits for it.
  held->thread = runtime::Thread(
      "plug-ahead", [h = held.get(), opts = std::move(opts), secret = *secret_](std::stop_token own) mutable {
        opts.stop = std::move(own);
        h->process = PlugProcess::spawn(
            std::move(opts), [secret](uint16_t port) { return PlugServiceClient::connect(port, secret); });
        h->started_up.store(true);
      });
  // A default token can never fire and needs no link. One that has already fired stops the
  // start-up at once.
  if (stop.stop_possible()) held->on_caller_stop.emplace(std::move(stop), held->thread.stop_source());
  ZR_LOG(Debug, kPlugServiceTarget, "Starting plug service {} ahead of its set-up", key.text());
  held_.emplace(key, std::move(held));
}

// The caller must already have taken `held` out of held_ and must not hold services_mu_, which the
// orderly path locks. Dropping the output comes first, so nothing the plug writes while it is
// being ended is shown.
void PlugServiceManager::end_held(HeldStart& held, bool orderly) {
  held.output->drop();
  // From here the token given to start_ahead() has no more say; an orderly end is cut short only
  // by its own in-flight entry.
  held.on_caller_stop.reset();
  if (!orderly) {
    held.thread.request_stop();  // a start-up still waiting kills its child
    if (held.thread.joinable()) held.thread.join();
    // Two tests, as there are two ways to have no process: no outcome was stored, or the outcome
    // is a failed spawn.
    if (held.process && *held.process) (void)(*held.process)->force_kill();
    held.process.reset();
    return;
  }
  // In order, as a stop: the start-up ends by itself (its start-up line
  // has a time limit), for its plug may already be setting up; then the
  // plug cleans up and shuts down. A kill meanwhile cuts both short.
  std::optional<InFlightScope> flight;
  {
    std::lock_guard lock(services_mu_);
    // Entered as a stop (starting is false), so cancel_in_flight() can reach it while a new start
    // of the same key is not refused.
    flight.emplace(*this, held.key, false);
  }
  const std::stop_token stop = flight->token();
  {
    runtime::StopLink cut(stop, held.thread.stop_source());
    const Deadline limit = Deadline::after(kHeldStartUpWait);
    // Looks every 10 ms and leaves on the first of three events: the start-up has ended, the 5 s
    // are over, or the stop fired. In the last two cases the request below makes the start-up give
    // up, so that the join does not wait for it to finish by itself.
    while (!held.started_up.load() && !limit.expired() &&
           runtime::sleep_for(10ms, stop) == runtime::SleepResult::Elapsed) {
    }
    if (!held.started_up.load()) held.thread.request_stop();
    if (held.thread.joinable()) held.thread.join();
  }
  // The start-up failed or was cut short, so there is no plug to ask for a clean-up.
  if (!held.process || !*held.process) return;
  PlugProcess& process = **held.process;
  ZR_LOG(Debug, kPlugServiceTarget, "Ending plug service {}, started ahead and not taken over", held.key.text());
  const PlugServiceClient client = process.client();
  (void)client.cleanup(Deadline::after(grpc_process::kPlugCleanupLimit), stop);
  (void)client.shutdown(Deadline::after(grpc_process::kPlugShutdownLimit), stop);
  if (stop.stop_requested()) {
    (void)process.force_kill();
  } else {
    // The callback is empty because the Shutdown call has already been made above; what remains is
    // the wait for the exit.
    process.graceful_shutdown(kPlugExitLimitSecs, [](PlugServiceClient) {});
  }
  held.process.reset();
}

// Empties held_ under the lock and ends the starts afterwards, one by one. Calling end_held() with
// the lock held would deadlock in the orderly case.
void PlugServiceManager::discard_held_starts(bool orderly) {
  std::map<InstanceKey, std::shared_ptr<HeldStart>> held;
  {
    std::lock_guard lock(services_mu_);
    held.swap(held_);
  }
  for (auto& [key, h] : held) end_held(*h, orderly);
}

std::vector<InstanceKey> PlugServiceManager::held_keys() const {
  std::lock_guard lock(services_mu_);
  std::vector<InstanceKey> keys;
  for (const auto& [key, h] : held_) keys.push_back(key);
  return keys;
}

// Runs in fixed steps: claim the key, find script and interpreter, get a process, wait for
// readiness, record it. Locals end in reverse order, so on an early return a leftover held start
// is killed before `flight` gives up the key, and no second start of the key can slip in between.
Result<uint16_t> PlugServiceManager::start_plug_service(const InstanceKey& key, std::string_view display_name,
                                                        const doc::Node& plug_config, shell::AppHandle* app) {
  const std::string instance = key.text();
  std::optional<InFlightScope> flight;
  std::shared_ptr<HeldStart> held;
  {
    std::lock_guard lock(services_mu_);
    // The test and the entry into in_flight_ share one lock, so of two simultaneous starts of a
    // key one is refused.
    const bool starting = std::any_of(in_flight_.begin(), in_flight_.end(),
                                      [&](const auto& f) { return f->starting && f->key == key; });
    if (starting || services_.contains(key)) {
      return std::unexpected(fmt::format("Plug service {} already running", instance));
    }
    if (auto it = held_.find(key); it != held_.end()) {
      held = std::move(it->second);
      held_.erase(it);
    }
    flight.emplace(*this, key, true);
  }
  const std::stop_token stop = flight->token();
  // A start ahead that this start does not take over ends with it.
  struct EndHeld {
    PlugServiceManager& m;
    std::shared_ptr<HeldStart>& held;
    // `held` is a reference to the local pointer, so resetting that pointer disarms this. On any
    // early return before then, the held process is killed.
    ~EndHeld() {
      if (held) m.end_held(*held, false);
    }
  } end_held_on_exit{*this, held};

  const std::filesystem::path script = TRY(plug_script(app));

  ZR_LOG(Info, kPlugServiceTarget, "Resolving Python for plug service: {}", instance);
  // May take long, so it runs without a lock; `stop` lets a cancellation end it early.
  Result<std::string> python = python_(procedure_dir_, app, stop);
  if (!python) {
    ZR_LOG(Error, kPlugServiceTarget, "Failed to resolve Python for plug service '{}': {}", instance,
           python.error());
    return std::unexpected(fmt::format("Failed to resolve Python for plug service '{}':\n\n{}", instance,
                                       python.error()));
  }
  // Must stay ahead of the spawn below, which reads *secret_.
  if (!secret_) return std::unexpected(secret_.error());
  ZR_LOG(Info, kPlugServiceTarget, "Starting plug service '{}' with Python: {} (script: {})", instance, *python,
         serde::debug_quoted(script.string()));

  std::string config_json = doc::write_json(plug_config);
  // The held process was started with these values and cannot change them, so one difference is
  // enough to discard it. If it was started for "/a/python" and the resolver now answers
  // "/b/python", it is killed and a new one is spawned.
  if (held && (held->interpreter != *python || held->display_name != display_name ||
               held->config_json != config_json || held->app != app)) {
    end_held(*held, false);
    held.reset();
  }
  // Both ways to a process end in one Result, so its errors and the readiness wait are handled
  // once. The fresh spawn gets this start's stop token, and its lines are forwarded as they
  // arrive.
  Result<PlugProcess> spawned = [&]() -> Result<PlugProcess> {
    if (held) return take_over(*held, stop);
    PlugOutputSource source{app, instance, key.plug_key, std::string(display_name), key.slot_id};
    grpc_process::SpawnOptions opts = spawn_options(key, display_name, std::move(config_json), *python, script);
    opts.on_output = [source = std::move(source)](std::string_view line) { forward_plug_line(source, line); };
    opts.stop = stop;
    const std::string secret = *secret_;
    return PlugProcess::spawn(std::move(opts),
                              [secret](uint16_t port) { return PlugServiceClient::connect(port, secret); });
  }();
  // Disarms end_held_on_exit. It comes before the TRY because after take_over() the held start has
  // nothing left to end, whether or not it gave a process.
  held.reset();
  PlugProcess process = TRY(std::move(spawned));

  if (Result<void> ready = wait_for_plug_ready(process, instance, kPlugReadyTimeoutSecs, stop); !ready) {
    ZR_LOG(Error, kPlugServiceTarget, "Plug '{}' initialization failed: {}", instance, ready.error());
    (void)process.force_kill();
    return std::unexpected(ready.error());
  }

  // Read now because `process` is moved into the map below, and the port is still needed for the
  // log and the return value.
  const uint16_t port = process.port();
  {
    std::lock_guard lock(ports_mu_);
    used_ports_.insert(port);
  }
  size_t total = 0;
  bool cancelled = false;
  {
    std::lock_guard lock(services_mu_);
    // cancel_in_flight() takes the same mutex, so there are two orders. If it came first, the
    // request is seen here and the plug is not recorded; if it comes later, the plug is already in
    // services_ and the start succeeds. Leaving in_flight_ in the same section means the key is
    // never missing from both lists in between.
    cancelled = flight->cancelled();
    if (!cancelled) {
      services_.emplace(key, std::move(process));
      ZR_LOG(Debug, kPlugServiceTarget, "Inserted {} into services HashMap (Manager ID: {})", instance, manager_id_);
      total = services_.size();
    }
    flight->remove_locked();
  }
  if (cancelled) {
    {
      // Undoes the port entry made above. `process` was not moved in this case, so it can still be
      // killed here.
      std::lock_guard lock(ports_mu_);
      used_ports_.erase(port);
    }
    (void)process.force_kill();
    return std::unexpected(fmt::format("Plug service {} start was cancelled", instance));
  }
  ZR_LOG(Info, kPlugServiceTarget, "Started plug service {} on port {} (total services: {})", instance, port, total);
  return port;
}

// A comma goes in front of each key but the first, which is known by the text being longer than
// "["; no keys give "[]".
std::string PlugServiceManager::recorded_keys_text() const {
  std::string out = "[";
  for (const auto& [key, process] : services_) {
    if (out.size() > 1) out += ", ";
    out += serde::debug_quoted(key.text());
  }
  return out + "]";
}

// The map entry goes first, so a second stop of the key gets "not found" instead of talking to the
// same plug, and connection() no longer hands the plug out. The in-flight entry made under the
// same lock keeps the stop within reach of cancel_in_flight().
Result<PlugStopReport> PlugServiceManager::stop_plug_service(const InstanceKey& key) {
  const std::string instance = key.text();
  std::optional<PlugProcess> process;
  std::optional<InFlightScope> flight;
  {
    std::lock_guard lock(services_mu_);
    ZR_LOG(Debug, kPlugServiceTarget, "stop_plug_service called for {} (Manager ID: {}), current services: {}",
           instance, manager_id_, recorded_keys_text());
    auto it = services_.find(key);
    if (it == services_.end()) return std::unexpected(fmt::format("Plug service {} not found", instance));
    process.emplace(std::move(it->second));
    services_.erase(it);
    ZR_LOG(Info, kPlugServiceTarget, "Stopping plug service {} on port {}", instance, process->port());
    flight.emplace(*this, key, false);
  }
  const std::stop_token stop = flight->token();
  const uint16_t port = process->port();

  // The answers decide nothing about the sequence; only a failed Cleanup is
  // reported.
  const PlugServiceClient client = process->client();
  // Cleanup precedes Shutdown, since the plug must still be running to release what it holds. A
  // failure is kept for the report and the sequence goes on, so a plug that cannot clean up is
  // still ended.
  PlugStopReport report{cleanup_failure(client.cleanup(Deadline::after(grpc_process::kPlugCleanupLimit), stop))};
  (void)client.shutdown(Deadline::after(grpc_process::kPlugShutdownLimit), stop);
  if (stop.stop_requested()) {
    (void)process->force_kill();
  } else {
    process->graceful_shutdown(kPlugExitLimitSecs, [](PlugServiceClient) {});
  }

  {
    std::lock_guard lock(ports_mu_);
    used_ports_.erase(port);
    ZR_LOG(Info, kPlugServiceTarget, "Stopped plug {} on port {}", instance, port);
  }
  // The handle is released while the stop still counts as in progress. Resetting `flight` locks
  // services_mu_, so it must happen outside any block that holds it.
  process.reset();
  flight.reset();
  if (report.cleanup_error) {
    ZR_LOG(Warn, kPlugServiceTarget, "Cleanup of plug service {} failed: {}", instance, *report.cleanup_error);
  }
  return report;
}

// Works on a copy of the keys, because stop_plug_service() locks the map and changes it. A plug
// that another thread stops meanwhile gives a "not found" warning and the loop goes on; one
// recorded after the copy is not stopped.
void PlugServiceManager::stop_all_services() {
  std::vector<InstanceKey> keys = service_keys();
  if (keys.empty()) {
    ZR_LOG(Debug, kPlugServiceTarget, "No plug services to stop (Manager ID: {})", manager_id_);
    return;
  }
  ZR_LOG(Info, kPlugServiceTarget, "Stopping {} plug services", keys.size());
  for (const InstanceKey& key : keys) {
    if (Result<PlugStopReport> r = stop_plug_service(key); !r) {
      ZR_LOG(Warn, kPlugServiceTarget, "Failed to stop plug service {}: {}", key.text(), r.error());
    }
  }
  ZR_LOG(Info, kPlugServiceTarget, "Stopped all {} plug services", keys.size());
}

Result<void> PlugServiceManager::force_kill_plug_service(const InstanceKey& key) {
  const std::string instance = key.text();
  std::optional<PlugProcess> process;
  {
    // The process is moved out under the lock and killed after it, so other callers don't wait for
    // the kill.
    std::lock_guard lock(services_mu_);
    auto it = services_.find(key);
    if (it != services_.end()) {
      process.emplace(std::move(it->second));
      services_.erase(it);
    }
  }
  if (!process) return std::unexpected(fmt::format("Plug service {} not found", instance));
  ZR_LOG(Warn, kPlugServiceTarget, "WARNING:  Force killing plug service {} process group", instance);
  TRY(process->force_kill());
  const uint16_t port = process->port();
  {
    std::lock_guard lock(ports_mu_);
    used_ports_.erase(port);
    ZR_LOG(Info, kPlugServiceTarget, "Force killed plug {} on port {}", instance, port);
  }
  return {};
}

Result<PlugProcess> PlugServiceManager::take_over(HeldStart& held, std::stop_token stop) {
  // From here on its output goes out as a start's own would, the lines
  // kept so far first.
  held.output->release();
  {
    // Passes a cancellation of the new start on to the thread that began before it. Without this
    // link the join would have to wait for the start-up to end by itself.
    runtime::StopLink cut(std::move(stop), held.thread.stop_source());
    held.thread.join();
  }
  if (!held.process) return std::unexpected(fmt::format("Plug service {} start was cancelled", held.key.text()));
  Result<PlugProcess> process = std::move(*held.process);
  // Moving the value out leaves an emptied Result behind; clearing it leaves no process for a
  // later end_held() to act on.
  held.process.reset();
  return process;
}

// Callbacks tied to these tokens run inside request_stop(), on this thread and with services_mu_
// held, so none of them may take that mutex. Held starts stay in held_ until a start claims them
// or they are discarded.
void PlugServiceManager::cancel_in_flight() {
  std::lock_guard lock(services_mu_);
  for (const auto& f : in_flight_) f->stop.request_stop();
  for (const auto& [key, held] : held_) held->thread.request_stop();
}

std::vector<InstanceKey> PlugServiceManager::service_keys() const {
  std::lock_guard lock(services_mu_);
  std::vector<InstanceKey> keys;
  keys.reserve(services_.size());
  for (const auto& [key, process] : services_) keys.push_back(key);
  return keys;
}

std::set<uint16_t> PlugServiceManager::used_ports() const {
  std::lock_guard lock(ports_mu_);
  return used_ports_;
}

// The answer holds for the moment of the lookup; a stop may remove the plug as soon as the lock is
// released.
std::optional<grpc_process::Connection> PlugServiceManager::connection(const InstanceKey& key) const {
  std::lock_guard lock(services_mu_);
  auto it = services_.find(key);
  if (it == services_.end()) return std::nullopt;
  return it->second.client().connection();
}

Result<std::filesystem::path> find_plug_script_cli() {
  std::error_code ec;
  // On Linux this link names the running executable, whatever the working directory is. For
  // /opt/x/app the script is looked for at /opt/x/python/zr_plug.py.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::unexpected(
        fmt::format("Failed to get current executable path: {}", process::os_error_text(ec.value())));
  }
  if (!exe.has_parent_path()) return std::unexpected(std::string("Failed to get executable directory"));
  const std::filesystem::path candidate = exe.parent_path() / "python" / "zr_plug.py";
  // Any failure of the metadata query counts as missing.
  if (!std::filesystem::exists(std::filesystem::status(candidate, ec)) || ec) {
    return std::unexpected(
        fmt::format("zr_plug.py not found at {}. Ensure the Python resources are built.", candidate.string()));
  }
  return candidate;
}

namespace {

// A not-ready answer that reports a failed set-up. Our plug program names
// its step in the state ("status": "initializing" while it starts), so a
// failure whose text holds the word "initializing" is still a failure; for a
// plug program without that entry, an error without the word is one.
bool set_up_failed(const ::plug::StatusResponse& status) {
  if (!status.has_error()) return false;
  // The state entry outranks the error text. With "status" set to "failed" and the error
  // "initializing the port failed", this returns true; without the entry the same error contains
  // the word, and the plug is given more time.
  if (auto step = status.state().find("status"); step != status.state().end()) return step->second != "initializing";
  return status.error().find("initializing") == std::string::npos;
}

}  // namespace

Result<void> wait_for_plug_ready(const PlugProcess& process, std::string_view instance_key, uint32_t timeout_secs,
                                 std::stop_token stop) {
  // One deadline covers the calls and the waits between them, so a slow answer uses up the time of
  // later polls.
  const Deadline deadline = Deadline::after(std::chrono::seconds(timeout_secs));
  const PlugServiceClient client = process.client();
  auto next_wait = kFirstReadyPollWait;
  for (;;) {
    Result<::plug::StatusResponse, grpc_process::CallStatus> status = client.get_status(deadline, stop);
    // Tested before the answer, because a call cut short by `stop` comes back as a failed call and
    // would otherwise be logged as one.
    if (stop.stop_requested()) {
      return std::unexpected(fmt::format("Plug '{}' initialization was cancelled", instance_key));
    }
    if (!status) {
      ZR_LOG(Warn, kPlugServiceTarget, "GetStatus RPC failed for {}: {}", instance_key, status.error().to_string());
    } else if (status->success()) {
      return {};
    } else if (set_up_failed(*status)) {
      return std::unexpected(status->error());
    }
    // Comes after the answer has been judged, so even a limit of 0 s makes one call, and a ready
    // answer that arrives as time runs out still counts.
    if (deadline.expired()) {
      return std::unexpected(fmt::format("Plug '{}' initialization timed out after {}s", instance_key, timeout_secs));
    }
    // Short waits first (a plug is usually ready within milliseconds of
    // its port line), doubling up to the period.
    const auto wait = std::min(next_wait, kReadyPollInterval);
    next_wait *= 2;
    if (runtime::sleep_for(wait, stop) == runtime::SleepResult::Stopped) {
      return std::unexpected(fmt::format("Plug '{}' initialization was cancelled", instance_key));
    }
  }
}

}  // namespace zr::plugs
