/*
 * Builds a PythonState for one project folder from its project file, the interpreter found there
 * and the packages uv lists. get_python_state reads the project file before looking for an
 * interpreter, so that text and the declared dependencies are there even without an environment.
 * With an interpreter, inspect_venv runs two time-limited children, and version_from_output and
 * packages_from_listing read what they print. A child that fails leaves its field unset or empty,
 * and the caller gets a partial state rather than an error.
 */
#include <fmt/format.h>

#include "contract/describe.h"
#include "core/log.h"
#include "core/unicode.h"
#include "doc/json.h"
#include "process/run_limited.h"
#include "python/project_file.h"
#include "python/venv.h"

namespace zr::python::venv {

namespace fs = std::filesystem;
using process::LimitedRunError;

doc::Node VenvPackage::to_json() const {
  doc::Node m = doc::Node::map();
  m.add("name", doc::Node::string(name));
  m.add("version", doc::Node::string(version));
  return m;
}

// Unset optionals are left out, while both lists are written even when empty, so an empty state
// gives {"declared_dependencies":[],"installed_packages":[]}. The keys come out in the order they
// are added here.
doc::Node PythonState::to_json() const {
  doc::Node m = doc::Node::map();
  if (python_path) m.add("python_path", doc::Node::string(*python_path));
  if (python_version) m.add("python_version", doc::Node::string(*python_version));
  if (venv_path) m.add("venv_path", doc::Node::string(*venv_path));
  doc::Node deps = doc::Node::seq();
  for (const std::string& d : declared_dependencies) deps.push(doc::Node::string(d));
  m.add("declared_dependencies", std::move(deps));
  doc::Node packages = doc::Node::seq();
  for (const VenvPackage& p : installed_packages) packages.push(p.to_json());
  m.add("installed_packages", std::move(packages));
  if (pyproject_content) m.add("pyproject_content", doc::Node::string(*pyproject_content));
  return m;
}

std::string version_from_output(std::string_view stdout_bytes) {
  // trimmed is a view into text, so the result has to be copied out before text goes.
  const std::string text = unicode::to_lossy_utf8(stdout_bytes);
  const std::string_view trimmed = unicode::trim(text);
  // Trimming comes first: "Python 3.12.1\n" gives "3.12.1", but "Python \n" shrinks to "Python",
  // no longer has the seven-character prefix and gives an empty string.
  if (trimmed.size() >= 7 && trimmed.starts_with("Python ")) return std::string(trimmed.substr(7));
  return {};
}

std::vector<VenvPackage> packages_from_listing(std::string_view json_text) {
  std::vector<VenvPackage> out;
  Result<doc::Node> root = doc::parse_json(json_text);
  // Text that does not parse, or whose top level is not an array, gives the same empty list as an
  // environment without packages.
  if (!root || root->kind != doc::Kind::Seq) return out;
  for (const doc::Node& item : root->items) {
    if (item.kind != doc::Kind::Map) continue;
    // Reset for each item, so that a name is never paired with the version of an earlier item.
    // Both point into root, which outlives the loop.
    const doc::Node* name = nullptr;
    const doc::Node* version = nullptr;
    for (const doc::MapEntry& e : item.entries) {
      // The last of a repeated key counts, as a JSON object reader keeps it.
      if (e.first.text == "name") name = &e.second;
      if (e.first.text == "version") version = &e.second;
    }
    // An item with a missing or non-string field is dropped alone, as {"name":"c","version":2} is;
    // other keys are ignored.
    if (name && version && name->kind == doc::Kind::String && version->kind == doc::Kind::String)
      out.push_back({name->text, version->text});
  }
  return out;
}

InspectedVenv inspect_venv(const VenvInfo& info, const fs::path& procedure_dir, shell::AppHandle* app,
                           std::stop_token stop, StateLimits limits) {
  InspectedVenv found;
  process::Command version(info.python.string(), {"--version"});
  // Either variable could make the interpreter load another installation's library or modules
  // instead of those of its own environment.
  version.remove_env("PYTHONHOME").remove_env("PYTHONPATH");
  // The exit status is not looked at: a child that ran but printed something else gives an empty
  // version, and one that could not be run to its end leaves it unset.
  if (auto o = process::run_limited(std::move(version), limits.version, stop))
    found.version = version_from_output(o->stdout_bytes);

  if (app == nullptr) return found;
  Result<shell::SidecarCommand> uv = app->sidecar("uv");
  if (!uv) return found;
  // VIRTUAL_ENV names the environment uv has to list.
  uv->args({"pip", "list", "--format=json"})
      .env("VIRTUAL_ENV", unicode::to_lossy_utf8(info.venv_dir.string()))
      .current_dir(procedure_dir);
  auto listed = process::run_limited(uv->command(), limits.pip_list, stop);
  if (!listed) {
    // Only a timeout is logged; other run errors, such as a stop, just leave the packages empty.
    if (listed.error().kind == LimitedRunError::Kind::TimedOut)
      ZR_LOG(Warn, kVenvLogTarget, "UV pip list failed: {}", listed.error().text);
    return found;
  }
  if (!listed->status.success()) {
    ZR_LOG(Warn, kVenvLogTarget, "UV pip list failed: {}", unicode::to_lossy_utf8(listed->stderr_bytes));
    return found;
  }
  found.packages = packages_from_listing(listed->stdout_bytes);
  return found;
}

Result<PythonState> get_python_state(std::string_view procedure_dir, shell::AppHandle* app, std::stop_token stop,
                                     StateLimits limits) {
  ZR_LOG(Debug, kVenvLogTarget, "Getting Python state for: {}", procedure_dir);
  const fs::path dir(procedure_dir);
  PythonState state;
  // Text only: a file that is not UTF-8 has no content to show.
  if (Result<std::string> text = read_text_file(dir / "pyproject.toml"); text && unicode::is_valid_utf8(*text))
    state.pyproject_content = std::move(*text);
  state.declared_dependencies = get_dependencies(dir);
  std::optional<fs::path> python = find_python_executable(dir);
  if (!python) return state;

  // The environment is two levels above the interpreter: /p/.venv/bin/python gives /p/.venv. The
  // path is taken as it stands, because following a link would lead out of the environment.
  const VenvInfo info{*python, python->parent_path().parent_path()};
  state.python_path = unicode::to_lossy_utf8(info.python.string());
  state.venv_path = unicode::to_lossy_utf8(info.venv_dir.string());
  InspectedVenv inspected = inspect_venv(info, dir, app, stop, limits);
  state.python_version = std::move(inspected.version);
  state.installed_packages = std::move(inspected.packages);
  return state;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(PythonState, "python::venv", "PythonState", ZR_NODOC,
            return record({
                nullable("python_path", text()),
                nullable("python_version", text()),
                nullable("venv_path", text()),
                req("declared_dependencies", list(text())),
                req("installed_packages", list(c.reference<VenvPackage>())),
                nullable("pyproject_content", text()),
            });)
ZR_DESCRIBE(VenvPackage, "python::venv", "VenvPackage", ZR_NODOC,
            return record({req("name", text()), req("version", text())});)
ZR_DESCRIBE(PythonInstallOutputEvent, "python::venv", "PythonInstallOutputEvent", ZR_NODOC,
            return wrapper(text());)

}  // namespace zr::python::venv
