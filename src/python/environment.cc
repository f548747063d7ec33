/*
 * Makes a folder's Python interpreter ready to run. A preparation takes the folder's lock, puts
 * back a project file left rewritten, sets the studio group, runs uv under a temporary constraint
 * and then looks the interpreter up; the order matters because later steps read the pyproject.toml
 * that earlier ones left. Locks are slots shared through a process-wide map keyed by the resolved
 * folder path. The lookup, the stamp, the dependency list and the deletion take no lock, so they
 * can see a folder while a preparation is changing it.
 */
#include "python/environment.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/log.h"
#include "core/unicode.h"
#include "process/command.h"
#include "process/run.h"
#include "python/project_file.h"
#include "python/requires_python.h"
#include "python/toml_edit.h"

namespace zr::python {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = kVenvLogTarget;

// The folder a lock is keyed by: symbolic links resolved, so two spellings
// of one folder share a lock.
std::string folder_key(const fs::path& dir) {
  std::error_code ec;
  // weakly_canonical() accepts a folder that does not exist yet: it resolves the part that does
  // and normalises the rest.
  fs::path p = fs::weakly_canonical(dir, ec);
  // The fallback works on the text alone: `a/./b/../c` under /w becomes /w/a/c.
  if (ec) p = fs::absolute(dir, ec).lexically_normal();
  return p.string();
}

std::string lossy_trimmed(std::string_view bytes) {
  // Decoding comes first because uv may print arbitrary bytes. The result is a string of its own,
  // since `text` ends with this call.
  const std::string text = unicode::to_lossy_utf8(bytes);
  return std::string(unicode::trim(text));
}

}  // namespace

// PreparationLock::Slot
//
// One folder's lock: `busy` under `mu`, waited for on `cv` (stoppable).
struct PreparationLock::Slot {
  std::mutex mu;
  // The `_any` variant is needed because std::condition_variable has no wait that takes a stop
  // token.
  std::condition_variable_any cv;
  // A holder keeps this flag, not the mutex, so the lock object may be destroyed on another thread
  // than the one that acquired it.
  bool busy = false;
};

namespace {

// The registry of folder slots. A slot lives while a holder or a waiter
// has it; its entry is dropped when it is found expired.
std::mutex g_slots_mu;
// Allocated once and never destroyed, so a lock released during process exit cannot meet a dead
// map. Use the map only with g_slots_mu held.
std::map<std::string, std::weak_ptr<PreparationLock::Slot>>& slots() {
  static auto* m = new std::map<std::string, std::weak_ptr<PreparationLock::Slot>>();
  return *m;
}

std::shared_ptr<PreparationLock::Slot> slot_for(const std::string& key) {
  std::lock_guard lock(g_slots_mu);
  auto& m = slots();
  // Sweeping on each lookup keeps the map from growing with folders no longer in use; erase()
  // returns the next valid iterator.
  for (auto it = m.begin(); it != m.end();) it = it->second.expired() ? m.erase(it) : std::next(it);
  // `m[key]` makes an empty entry when there is none, so one null check covers both a new folder
  // and a slot that expired just after the sweep, as releasing a slot does not take g_slots_mu.
  std::shared_ptr<PreparationLock::Slot> slot = m[key].lock();
  if (!slot) {
    slot = std::make_shared<PreparationLock::Slot>();
    m[key] = slot;
  }
  return slot;
}

}  // namespace

Result<PreparationLock> PreparationLock::acquire(const fs::path& dir, std::stop_token stop) {
  // g_slots_mu is free again once slot_for() returns, so waiting for one folder does not hold up
  // the others.
  std::shared_ptr<Slot> slot = slot_for(folder_key(dir));
  std::unique_lock lock(slot->mu);
  // The wait returns the predicate's value, so it fails only if the folder is still busy when the
  // stop is seen. A free folder is granted even when `stop` has already fired.
  if (!slot->cv.wait(lock, stop, [&] { return !slot->busy; }))
    return std::unexpected(fmt::format("Preparation of {} was stopped while waiting for another one", dir.string()));
  slot->busy = true;
  // The returned object now owns the slot, which keeps the mutex alive until `lock` releases it on
  // the way out.
  return PreparationLock(std::move(slot));
}

PreparationLock::~PreparationLock() {
  // A moved-from lock has no slot and must not release the folder its successor holds.
  if (!slot_) return;
  {
    // Clearing the flag under `mu` means a waiter cannot miss it between testing the flag and
    // going to sleep.
    std::lock_guard lock(slot_->mu);
    slot_->busy = false;
  }
  // One waiter is enough, since only one can take the folder; it tests `busy` again in case a
  // newcomer got there first.
  slot_->cv.notify_one();
}

Status<> ensure_manifest_with_studio_deps(const fs::path& dir) {
  const fs::path path = dir / "pyproject.toml";
  std::string text;
  std::optional<std::string> found;  // the file's text, when there is one
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    text = std::string(kProjectTemplate);
  } else {
    // Whatever exists at the path is read, even a folder, so a failed read is reported instead of
    // being covered by the template.
    auto read = read_text_file(path);
    if (!read) return std::unexpected(fmt::format("Failed to read pyproject.toml: {}", read.error()));
    text = std::move(*read);
    // Copied before `text` is moved into the parser. It stays empty for the template, which forces
    // the first write.
    found = text;
  }
  auto doc = toml_edit::Document::parse(std::move(text));
  if (!doc) return std::unexpected(fmt::format("Failed to parse pyproject.toml: {}", doc.error()));

  const std::string array =
      toml_edit::render_string_array(std::vector<std::string>(kStudioDependencies.begin(), kStudioDependencies.end()));
  Status<> set;
  switch (doc->form_of("dependency-groups")) {
    case toml_edit::TableForm::Standard:
      set = doc->set_value("dependency-groups", "studio", array);
      break;
    case toml_edit::TableForm::Missing:
      set = doc->append_table("dependency-groups", {{"studio", array}});
      break;
    case toml_edit::TableForm::Inline:
    case toml_edit::TableForm::Other:
      // Adding nothing here would leave the environment without the
      // system's packages, so say so instead.
      set = std::unexpected(std::string("`dependency-groups` is not a [dependency-groups] table"));
      break;
  }
  if (!set) return std::unexpected(fmt::format("Cannot set [dependency-groups].studio in pyproject.toml: {}", set.error()));

  // An up-to-date file keeps its bytes and its modification time.
  if (found && *found == doc->text()) return {};
  if (auto w = write_text_file_atomically(path, doc->text()); !w)
    return std::unexpected(fmt::format("Failed to write pyproject.toml: {}", w.error()));
  ZR_LOG(Info, kTarget, "Updated [dependency-groups].studio in pyproject.toml");
  return {};
}

Result<std::string> resolve_python_internal(const fs::path& dir, shell::AppHandle* app, std::stop_token stop) {
  // Declared before the guard and so destroyed after it: the project file is restored while the
  // folder is still locked.
  PreparationLock lock = TRY(PreparationLock::acquire(dir, stop));
  // A preparation killed while it had requires-python rewritten left a
  // backup; put the project file back before anything reads it.
  recover_interrupted_guard(dir);

  // Runs before the guard is created, so the text the guard puts back already contains the studio
  // group, even after a failed sync.
  TRY(ensure_manifest_with_studio_deps(dir));
  const std::optional<std::string> project = parse_requires_python(dir);
  Result<std::string, std::string> effective = compute_effective_constraint(project);
  if (!effective) return std::unexpected(incompatible_python_message(effective.error()));
  ZR_LOG(Info, kTarget, "Running uv sync --group studio --python {}", *effective);

  // Restores the project file on every way out of this function.
  std::optional<RequiresPythonGuard> guard = TRY(RequiresPythonGuard::create(dir, *effective));

  const std::vector<std::string> args = {"sync", "--group", "studio", "--python", *effective};
  std::string out, err;
  bool success = false;
  // Both branches reduce the run to `success`, `out` and `err`. A uv that could not be started or
  // was stopped returns from within its branch; a non-zero exit code goes on to the shared check.
  if (app != nullptr) {
    Result<shell::SidecarCommand> uv = app->sidecar("uv");
    if (!uv) return std::unexpected(fmt::format("UV binary not found: {}", uv.error()));
    uv->args(args).env("UV_PROJECT_ENVIRONMENT", ".venv").current_dir(dir);
    Result<shell::SidecarOutput> o = uv->output(stop);
    if (!o) return std::unexpected(fmt::format("Failed to run uv sync: {}", o.error()));
    success = o->code == 0;
    out = std::move(o->stdout_bytes);
    err = std::move(o->stderr_bytes);
  } else {
    process::Command uv("uv", args);
    uv.set_env("UV_PROJECT_ENVIRONMENT", ".venv").current_dir(dir);
    Result<process::Output> o = process::run_to_end(std::move(uv), stop);
    if (!o) return std::unexpected(fmt::format("Failed to run uv sync: {}", o.error()));
    success = o->status.success();
    out = std::move(o->stdout_bytes);
    err = std::move(o->stderr_bytes);
  }
  if (!success)
    return std::unexpected(
        fmt::format("uv sync --group studio failed:\nStderr: {}\nStdout: {}", lossy_trimmed(err), lossy_trimmed(out)));

  ZR_LOG(Info, kTarget, "uv sync completed successfully");
  std::optional<fs::path> python = find_python_executable(dir);
  // A zero exit code is not enough: uv may succeed without leaving an interpreter where the lookup
  // expects it.
  if (!python) return std::unexpected(std::string("Python executable not found after uv sync"));
  const std::string shown = unicode::to_lossy_utf8(python->string());
  ZR_LOG(Info, kTarget, "Python ready at: {}", shown);
  return shown;
}

namespace {

// The environment folder of `dir` and its interpreter (see
// find_python_executable()), without a log line.
std::optional<std::pair<fs::path, fs::path>> existing_environment(const fs::path& dir) {
  // `.venv` wins only if its interpreter exists; with an empty bin folder the search goes on to
  // `venv`. The `ec` overloads make an unreadable path count as absent instead of throwing.
  for (const char* name : {".venv", "venv"}) {
    std::error_code ec;
    const fs::path env = dir / name;
    const fs::path python = env / "bin" / "python";
    if (fs::is_directory(env, ec) && fs::exists(python, ec)) return std::pair{env, python};
  }
  return std::nullopt;
}

// "<path> <dev> <ino> <size> <mtime ns>" of `p` itself (not a link's
// target), "<path> -" when it cannot be read, and " -> <target>" for a link.
std::string stamp_entry(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return p.string() + " -";
  // Seconds and nanoseconds become one integer: 5 s and 20 ns give 5000000020.
  std::string out = fmt::format("{} {} {} {} {}", p.string(), st.st_dev, st.st_ino, st.st_size,
                                static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec);
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    out += " -> " + fs::read_symlink(p, ec).string();
  }
  return out;
}

}  // namespace

std::optional<fs::path> find_python_executable(const fs::path& dir) {
  if (std::optional<std::pair<fs::path, fs::path>> found = existing_environment(dir)) {
    ZR_LOG(Debug, kTarget, "Found Python at: {}", found->second.string());
    return found->second;
  }
  ZR_LOG(Debug, kTarget, "No Python executable found in: {}", dir.string());
  return std::nullopt;
}

std::optional<EnvironmentStamp> environment_stamp(const fs::path& dir) {
  std::optional<std::pair<fs::path, fs::path>> found = existing_environment(dir);
  if (!found) return std::nullopt;
  const auto& [env, python] = *found;
  EnvironmentStamp stamp;
  stamp.python = unicode::to_lossy_utf8(python.string());
  // A missing file still gets an entry, ending in " -", so its later appearance changes the stamp.
  for (const fs::path& p : {env, env / "pyvenv.cfg", python}) stamp.entries.push_back(stamp_entry(p));
  std::vector<fs::path> site_packages;
  std::error_code ec;
  // A missing lib folder sets `ec` and ends the loop at once. The separate `is_dir` keeps one bad
  // candidate from ending the walk.
  for (fs::directory_iterator it(env / "lib", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path candidate = it->path() / "site-packages";
    std::error_code is_dir;
    if (fs::is_directory(candidate, is_dir)) site_packages.push_back(candidate);
  }
  // Directory order is unspecified and stamps compare entry by entry, so unsorted folders could
  // make equal environments differ.
  std::sort(site_packages.begin(), site_packages.end());
  for (const fs::path& p : site_packages) stamp.entries.push_back(stamp_entry(p));
  return stamp;
}

std::vector<std::string> get_dependencies(const fs::path& dir) {
  auto text = read_text_file(dir / "pyproject.toml");
  if (!text) return {};
  auto table = toml_edit::read_toml(*text);
  if (!table) return {};
  const toml::table* project = (*table)["project"].as_table();
  if (project == nullptr) return {};
  const toml::node* deps = project->get("dependencies");
  if (deps == nullptr) return {};
  const toml::array* list = deps->as_array();
  if (list == nullptr) return {};
  std::vector<std::string> out;
  for (const toml::node& item : *list) {
    const auto* s = item.as_string();
    // One entry that is not a string voids the whole list: `["a", 1]` gives nothing, not "a".
    if (s == nullptr) return {};
    out.push_back(s->get());
  }
  return out;
}

Status<> delete_venv(std::string_view dir_text) {
  const fs::path dir(dir_text);
  std::optional<fs::path> target;
  for (const char* name : {".venv", "venv"}) {
    std::error_code ec;
    // symlink_status() does not follow links, so a link whose target is gone is still found and
    // removed.
    if (fs::exists(fs::symlink_status(dir / name, ec))) {
      target = dir / name;
      break;
    }
  }
  if (!target) return {};
  std::error_code ec;
  // On an error, whatever was removed before it stays removed.
  fs::remove_all(*target, ec);
  if (ec) return std::unexpected(fmt::format("Failed to delete venv: {}", ec.message()));
  ZR_LOG(Info, kTarget, "Deleted venv at: {}", target->string());
  return {};
}

}  // namespace zr::python
