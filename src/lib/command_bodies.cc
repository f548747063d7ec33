// The bodies of the page's 34 commands: each reads its arguments (checked
// against its row already), calls the operation and turns its value or
// error into JSON.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "editor/commands/editor_settings.h"
#include "editor/commands/save_yaml_config.h"
#include "editor/commands/yaml_watch.h"
#include "execution/commands/registry.h"
#include "execution/commands/run_start.h"
#include "execution/commands/stop_kill.h"
#include "execution/commands/unit_identification.h"
#include "features/operator_ui/commands.h"
#include "lib/dispatcher.h"
#include "procedure/commands/file_commands.h"
#include "procedure/commands/load_procedure.h"
#include "python/commands.h"
#include "python/commands_relative_path.h"
#include "python/environment.h"
#include "python/identifier.h"
#include "python/venv.h"
#include "reports/commands.h"
#include "serde/decode.h"

namespace zr::lib {
namespace {

using Args = doc::Node;
using Ctx = BodyContext;

// Argument access after check_arguments(): the key is there and well typed,
// or (optional keys) absent or null.
const doc::Node* value_of(const Args& args, std::string_view key) {
  // Hands back the first entry whose key matches. A key set to null gives nullptr just like a
  // missing one, so no caller can tell the two apart. The pointer refers into `args` and is valid
  // only as long as that node is.
  for (const doc::MapEntry& e : args.entries) {
    if (e.first.text == key) return e.second.is_null() ? nullptr : &e.second;
  }
  return nullptr;
}

// A missing or null argument becomes an empty string, which the operation then receives as if the
// page had sent "". Bodies that must keep "not given" apart from "empty" call value_of()
// themselves, as execute_parallel_runs() does for `strategy`.
std::string text(const Args& args, std::string_view key) {
  const doc::Node* v = value_of(args, key);
  return v ? v->text : std::string();
}

// Keeps the order and the duplicates of the page's list. Missing, null and [] all give an empty
// vector.
std::vector<std::string> texts(const Args& args, std::string_view key) {
  std::vector<std::string> out;
  if (const doc::Node* v = value_of(args, key)) {
    for (const doc::Node& item : v->items) out.push_back(item.text);
  }
  return out;
}

// Takes the object itself rather than the whole argument set, so it also serves objects nested in
// another one. If a key occurs twice the later value wins, because each assignment overwrites the
// one before.
std::map<std::string, std::string> text_map(const doc::Node& node) {
  std::map<std::string, std::string> out;
  for (const doc::MapEntry& e : node.entries) out[e.first.text] = e.second.text;
  return out;
}

// The decoded result is dereferenced without a test, so `node` must already be known to decode as
// T. Call this only on arguments that passed the row check, or on a literal that T is known to
// accept.
template <class T>
T read_checked(const doc::Node& node) {
  serde::Ctx c(doc::Format::Json);
  return *T::read(c, node);
}

// Decodes entry by entry through read_checked(), so its precondition holds for each value of the
// object, not just for the object as a whole.
features::operator_ui::UiResponseValues response_values(const doc::Node& node) {
  features::operator_ui::UiResponseValues out;
  for (const doc::MapEntry& e : node.entries) {
    out.emplace(e.first.text, read_checked<features::operator_ui::UiResponseValue>(e.second));
  }
  return out;
}

// Answers from the operations' results.
Answer from(const Status<>& r) { return r ? Answer::success(doc::Node::null()) : Answer::failure(r.error()); }
// The string travels as a JSON string. Raw file bytes must not take this path;
// read_attachment_file() shows the other one.
Answer from(const Result<std::string>& r) {
  return r ? Answer::success(doc::Node::string(*r)) : Answer::failure(r.error());
}
// For operations whose value has its own to_json() but whose error is passed on as it is. An error
// that needs to_json() too goes through from_command(), or is spelled out as in load_procedure().
template <class T>
Answer from_json(const Result<T>& r) {
  return r ? Answer::success(r->to_json()) : Answer::failure(r.error());
}
// The error is turned into JSON by its own to_json(), unlike in from(). `value` is a plain
// function pointer, and T cannot be deduced from a lambda, so a caller passing one has to name T,
// as in from_command<std::string>(...).
template <class T>
Answer from_command(const procedure::commands::CommandResult<T>& r, doc::Node (*value)(const T&)) {
  return r ? Answer::success(value(*r)) : Answer::failure(r.error().to_json());
}
// Chosen for commands without a value: success answers null, and a failure keeps its structured
// error.
Answer from_command(const procedure::commands::CommandResult<void>& r) {
  return r ? Answer::success(doc::Node::null()) : Answer::failure(r.error().to_json());
}
// An empty vector becomes an empty JSON array, not null, so the page can loop over the answer
// without a special case.
doc::Node string_list(const std::vector<std::string>& v) {
  doc::Node out = doc::Node::seq();
  for (const std::string& s : v) out.push(doc::Node::string(s));
  return out;
}

// The handle is passed on as a pointer, untested. registry() below dereferences its pointer
// instead, so the services must hold a registry before a body that uses it runs.
shell::AppHandle* app(const Ctx& c) { return c.services.app; }
execution::OrchestratorState& registry(const Ctx& c) { return *c.services.registry; }

// `c.stop` is handed on here and in sync_python(), load_procedure() and analyze_python_file(); the
// remaining bodies pass their operation nothing of the kind.
Answer get_python_state(const Args& a, const Ctx& c) {
  return from_json(python::venv::get_python_state(text(a, "procedureDir"), app(c), c.stop));
}
Answer sync_python(const Args& a, const Ctx& c) {
  return from(python::venv::sync_python(text(a, "procedureDir"), app(c), c.stop));
}
// Body and operation share a name, here and in most of the functions below, so the operation must
// be called with its namespace. Unqualified, the name would find this body, whose parameters do
// not fit.
Answer delete_venv(const Args& a, const Ctx&) { return from(python::delete_venv(text(a, "procedureDir"))); }
Answer get_report(const Args& a, const Ctx&) {
  return from(reports::commands::get_report(text(a, "procedureDir"), text(a, "runDir")));
}
Answer list_reports(const Args& a, const Ctx&) { return from(reports::commands::list_reports(text(a, "procedureDir"))); }
// All three arguments are strings passed by position, so swapping two of them would still compile.
// Keep them in the operation's order.
Answer mark_report_uploaded(const Args& a, const Ctx&) {
  return from(reports::commands::mark_report_uploaded(text(a, "procedureDir"), text(a, "runDir"),
                                                      text(a, "dashboardRunId")));
}
Answer mark_report_upload_failed(const Args& a, const Ctx&) {
  return from(
      reports::commands::mark_report_upload_failed(text(a, "procedureDir"), text(a, "runDir"), text(a, "error")));
}
Answer list_report_attachments(const Args& a, const Ctx&) {
  return from(reports::commands::list_report_attachments(text(a, "procedureDir"), text(a, "runDir")));
}
// Answers with Answer::binary() instead of from(), which would wrap the content as a JSON string.
// The error is tested first because the bytes are then moved out of the result.
Answer read_attachment_file(const Args& a, const Ctx&) {
  Result<std::string> bytes = reports::commands::read_attachment_file(text(a, "filePath"));
  if (!bytes) return Answer::failure(bytes.error());
  return Answer::binary(std::move(*bytes));
}
Answer delete_report(const Args& a, const Ctx&) {
  return from(reports::commands::delete_report(text(a, "procedureDir"), text(a, "runDir")));
}
Answer open_report_dir(const Args& a, const Ctx&) {
  return from(reports::commands::open_report_dir(text(a, "procedureDir"), text(a, "runDir")));
}
// The three optional arguments stay std::nullopt when missing or null, so the operation can tell
// "not given" from a given zero, empty text or empty object.
Answer execute_parallel_runs(const Args& a, const Ctx& c) {
  std::optional<uint32_t> workers;
  if (const doc::Node* v = value_of(a, "workerCountOverride")) workers = static_cast<uint32_t>(v->u);
  std::optional<std::string> strategy;
  if (const doc::Node* v = value_of(a, "strategy")) strategy = v->text;
  std::optional<execution::commands::PrefillUnits> prefill;
  if (const doc::Node* v = value_of(a, "prefillUnits")) {
    // Engages the optional before the loop, so an empty object arrives as an empty map and not as
    // "not given". Each inner object then becomes a map of its own: {"a": {"x": "1"}} gives
    // (*prefill)["a"]["x"] == "1".
    prefill.emplace();
    for (const doc::MapEntry& e : v->entries) (*prefill)[e.first.text] = text_map(e.second);
  }
  return from(execution::commands::execute_parallel_runs(app(c), text(a, "procedureFile"), text(a, "procedureDir"),
                                                         texts(a, "slots"), workers, std::move(strategy),
                                                         std::move(prefill), registry(c)));
}
Answer stop_execution(const Args& a, const Ctx& c) {
  return from(execution::commands::stop_execution(app(c), text(a, "executionId"), registry(c)));
}
// Missing `unitData` does not stop the call: the operation receives an empty field map, the same
// as for {}.
Answer submit_unit_input(const Args& a, const Ctx& c) {
  const doc::Node* data = value_of(a, "unitData");
  return from(execution::commands::submit_unit_input(text(a, "executionId"), text(a, "slotId"),
                                                     data ? text_map(*data) : execution::commands::FieldMap{},
                                                     registry(c)));
}
Answer kill_execution(const Args& a, const Ctx& c) {
  return from(execution::commands::kill_execution(app(c), text(a, "executionId"), registry(c)));
}
// The two objects treat absence differently. Missing `values` becomes an empty set, while missing
// `boundMeasurements` stays std::nullopt and so remains distinct from an empty object.
Answer submit_native_ui_response(const Args& a, const Ctx&) {
  const doc::Node* values = value_of(a, "values");
  std::optional<features::operator_ui::UiResponseValues> bound;
  if (const doc::Node* v = value_of(a, "boundMeasurements")) bound = response_values(*v);
  return from(features::operator_ui::submit_native_ui_response(
      text(a, "requestId"), values ? response_values(*values) : features::operator_ui::UiResponseValues{}, bound));
}
// There is no failure path: the answer is a success holding true or false.
Answer file_exists(const Args& a, const Ctx&) {
  return Answer::success(doc::Node::boolean(procedure::commands::file_exists(text(a, "path"))));
}
// The value and the error both have to_json(), so neither from_json() nor from() fits and the
// answer is built by hand.
Answer load_procedure(const Args& a, const Ctx& c) {
  auto r = procedure::commands::load_procedure(text(a, "procedureFile"), app(c), c.stop);
  return r ? Answer::success(r->to_json()) : Answer::failure(r.error().to_json());
}
Answer read_procedure_file(const Args& a, const Ctx&) {
  return from_command<std::string>(procedure::commands::read_procedure_file(text(a, "procedureFile")),
                                   [](const std::string& s) { return doc::Node::string(s); });
}
Answer write_procedure_file(const Args& a, const Ctx&) {
  return from_command(procedure::commands::write_procedure_file(text(a, "procedureFile"), text(a, "content")));
}
Answer create_directory(const Args& a, const Ctx&) {
  return from_command(procedure::commands::create_directory(text(a, "path")));
}
Answer list_yaml_files(const Args& a, const Ctx&) {
  return from_command<std::vector<std::string>>(procedure::commands::list_yaml_files(text(a, "directory")),
                                                string_list);
}
Answer list_subdirectories(const Args& a, const Ctx&) {
  return from_command<std::vector<std::string>>(procedure::commands::list_subdirectories(text(a, "directory")),
                                                string_list);
}
Answer delete_directory(const Args& a, const Ctx&) {
  return from_command(procedure::commands::delete_directory(text(a, "path")));
}
// Works on the same `watched` object as unwatch_yaml_file(), which is how a later unwatch finds
// what was registered here. The pointer is dereferenced, so it must be set.
Answer watch_yaml_file(const Args& a, const Ctx& c) {
  return from(editor::commands::watch_yaml_file(app(c), *c.services.watched, text(a, "path")));
}
// Answers null whatever the call did, so the page learns nothing about whether the path was being
// watched.
Answer unwatch_yaml_file(const Args& a, const Ctx& c) {
  editor::commands::unwatch_yaml_file(*c.services.watched, text(a, "path"));
  return Answer::success(doc::Node::null());
}
Answer load_editor_settings(const Args&, const Ctx& c) {
  return from_json(editor::commands::load_editor_settings(app(c)));
}
// With `settings` missing or null, default-constructed settings are saved; the call is not
// skipped.
Answer save_editor_settings(const Args& a, const Ctx& c) {
  const doc::Node* v = value_of(a, "settings");
  editor::commands::EditorSettings settings = v ? read_checked<editor::commands::EditorSettings>(*v)
                                                : editor::commands::EditorSettings{};
  return from(editor::commands::save_editor_settings(app(c), settings));
}
Answer save_yaml_config(const Args& a, const Ctx&) {
  return from(editor::commands::save_yaml_config(text(a, "procedureFile"), text(a, "configJson")));
}
// A missing `context` is decoded from an empty map rather than default-constructed, so
// PythonEditorContext has to stay readable with no keys present. A newly required field there
// would break read_checked() here.
Answer read_python_file(const Args& a, const Ctx&) {
  const doc::Node* v = value_of(a, "context");
  auto context = read_checked<python::commands::PythonEditorContext>(v ? *v : doc::Node::map());
  return from_json(python::commands::read_python_file(text(a, "procedureFile"), text(a, "procedureDir"), context));
}
Answer write_python_file(const Args& a, const Ctx&) {
  return from(python::commands::write_python_file(text(a, "filePath"), text(a, "content")));
}
// Collects the callables in the order the analysis returned them; finding none answers an empty
// array.
Answer analyze_python_file(const Args& a, const Ctx& c) {
  auto r = python::commands::analyze_python_file(text(a, "procedureDir"), text(a, "filePath"), app(c), c.stop);
  if (!r) return Answer::failure(r.error());
  doc::Node out = doc::Node::seq();
  for (const python::commands::PythonCallable& callable : *r) out.push(callable.to_json());
  return Answer::success(std::move(out));
}
// A pure text conversion with no failure path, needing neither the application handle nor the
// registry.
Answer to_python_identifier_text(const Args& a, const Ctx&) {
  return Answer::success(doc::Node::string(python::identifier::to_python_identifier(text(a, "text"))));
}
Answer compute_relative_path(const Args& a, const Ctx&) {
  return from(python::commands::compute_relative_path(text(a, "fromDir"), text(a, "toFile")));
}

}  // namespace

// Links each command name to its body. A new body is unreachable through this table until it has
// an entry here, and a repeated name would silently keep only one of its entries. The transparent
// std::less<> allows lookup by string_view without building a std::string.
const std::map<std::string, Body, std::less<>>& command_bodies() {
  // Built once on the first call, and that initialisation is thread-safe. Later calls share the
  // same map, so references to it stay valid until the program's static objects are destroyed.
  static const std::map<std::string, Body, std::less<>> bodies = {
      {"get_python_state", get_python_state},
      {"sync_python", sync_python},
      {"delete_venv", delete_venv},
      {"get_report", get_report},
      {"list_reports", list_reports},
      {"mark_report_uploaded", mark_report_uploaded},
      {"mark_report_upload_failed", mark_report_upload_failed},
      {"list_report_attachments", list_report_attachments},
      {"read_attachment_file", read_attachment_file},
      {"delete_report", delete_report},
      {"open_report_dir", open_report_dir},
      {"execute_parallel_runs", execute_parallel_runs},
      {"stop_execution", stop_execution},
      {"submit_unit_input", submit_unit_input},
      {"kill_execution", kill_execution},
      {"submit_native_ui_response", submit_native_ui_response},
      {"file_exists", file_exists},
      {"load_procedure", load_procedure},
      {"read_procedure_file", read_procedure_file},
      {"write_procedure_file", write_procedure_file},
      {"create_directory", create_directory},
      {"list_yaml_files", list_yaml_files},
      {"list_subdirectories", list_subdirectories},
      {"delete_directory", delete_directory},
      {"watch_yaml_file", watch_yaml_file},
      {"unwatch_yaml_file", unwatch_yaml_file},
      {"load_editor_settings", load_editor_settings},
      {"save_editor_settings", save_editor_settings},
      {"save_yaml_config", save_yaml_config},
      {"read_python_file", read_python_file},
      {"write_python_file", write_python_file},
      {"analyze_python_file", analyze_python_file},
      {"to_python_identifier_text", to_python_identifier_text},
      {"compute_relative_path", compute_relative_path},
  };
  return bodies;
}

}  // namespace zr::lib
