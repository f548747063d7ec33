/*
 * Builds the table of commands, events and types shared with the front end, and looks up event
 * names at emit time. build_contract() makes three passes over one TypeCollection: the command
 * rows, the events sorted by name, then an explicit list, and the order of these calls decides the
 * order of the collection. EventRegistry keeps just the mapping from payload identity to event
 * name, mounted from the resolved entries. An emit goes from the payload's type description to
 * that name and then to the shell's application handle.
 */
#include "contract/contract.h"

#include <cctype>
#include <mutex>

#include "editor/commands/editor_settings.h"
#include "editor/commands/yaml_watch.h"
#include "execution/commands/run_events.h"
#include "execution/events/execution_plan.h"
#include "execution/events/execution_progress_event.h"
#include "execution/events/execution_stats.h"
#include "execution/events/job_complete_event.h"
#include "execution/events/job_progress.h"
#include "execution/events/plug_log_event.h"
#include "execution/events/plug_status_update_event.h"
#include "execution/events/ui_update_event.h"
#include "execution/types/unit_info.h"
#include "features/operator_ui/types.h"
#include "procedure/commands/commands.h"
#include "procedure/error/command_error.h"
#include "procedure/schema/component.h"
#include "procedure/schema/execution.h"
#include "procedure/schema/measurement.h"
#include "procedure/schema/phase.h"
#include "procedure/schema/plug.h"
#include "procedure/schema/procedure.h"
#include "procedure/schema/scope.h"
#include "procedure/schema/ui.h"
#include "procedure/schema/unit.h"
#include "procedure/schema/validator.h"
#include "python/commands.h"
#include "python/venv.h"
#include "reports/report.h"
#include "validation/types.h"

namespace zr::contract {

namespace {
namespace ed = editor::commands;
namespace err = procedure::error;
namespace ev = execution::events;
namespace oui = features::operator_ui;
namespace pc = procedure::commands;
namespace py = python::commands;
namespace rc = execution::commands;
namespace sch = procedure::schema;
namespace venv = python::venv;
}  // namespace

// An underscore is dropped and only sets a flag that raises the next character, so "run_dir" gives
// "runDir". Repeated underscores act as one, a trailing one vanishes, and a leading one makes the
// first letter a capital.
std::string camel_case(std::string_view snake) {
  std::string out;
  bool upper = false;
  for (char ch : snake) {
    if (ch == '_') {
      upper = true;
      continue;
    }
    // toupper() is undefined for negative values other than EOF, so a char that may be signed is
    // converted to unsigned char first.
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(ch))) : ch;
    upper = false;
  }
  return out;
}

// Puts a dash before each capital except at index 0 and lowers the letter. A run of capitals is
// split letter by letter, so "UIConfig" would become "u-i-config".
std::string kebab_case(std::string_view pascal) {
  std::string out;
  // Eight spare bytes hold eight inserted dashes without growing the string; a name with more
  // capitals still works, at the cost of a reallocation.
  out.reserve(pascal.size() + 8);
  for (size_t i = 0; i < pascal.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(pascal[i]);
    if (std::isupper(ch)) {
      if (i > 0) out += '-';
      out += static_cast<char>(std::tolower(ch));
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out;
}

// t.reference() both returns a datatype and registers the type, so the order of the statements
// below is part of the result. Moving a row, or a reference within a row, can move definitions in
// the collection.
std::vector<CommandDescriptor> command_descriptors(TypeCollection& t) {
  auto arg = [](std::string name, Datatype type) { return CommandArg{std::move(name), std::move(type)}; };
  // The arguments are moved into their list in the order written.
  auto task = [](std::string name, MovedList<CommandArg> args, Datatype ok, Datatype err) {
    // The members are set by position: true is the asynchronous flag and the final empty braces
    // are the documentation text.
    return CommandDescriptor{std::move(name), true, std::move(args.items), std::move(ok), std::move(err), {}};
  };
  // The error is optional here, unlike in task(), so a synchronous command can be described
  // without one.
  auto sync = [](std::string name, MovedList<CommandArg> args, Datatype ok, std::optional<Datatype> err) {
    return CommandDescriptor{std::move(name), false, std::move(args.items), std::move(ok), std::move(err), {}};
  };
  std::vector<CommandDescriptor> out;
  // Matches the number of rows pushed below, so the vector does not reallocate while it is filled.
  out.reserve(34);
  // Each row is built in turn so the types are registered in table order.
  out.push_back(task("get_python_state", {arg("procedure_dir", text())}, t.reference<venv::PythonState>(), text()));
  out.push_back(task("sync_python", {arg("procedure_dir", text())}, null(), text()));
  out.push_back(sync("delete_venv", {arg("procedure_dir", text())}, null(), text()));
  out.push_back(task("get_report", {arg("procedure_dir", text()), arg("run_dir", text())}, text(), text()));
  out.push_back(task("list_reports", {arg("procedure_dir", text())}, text(), text()));
  out.push_back(task("mark_report_uploaded",
                     {arg("procedure_dir", text()), arg("run_dir", text()), arg("dashboard_run_id", text())},
                     null(), text()));
  out.push_back(task("mark_report_upload_failed",
                     {arg("procedure_dir", text()), arg("run_dir", text()), arg("error", text())}, null(), text()));
  out.push_back(
      task("list_report_attachments", {arg("procedure_dir", text()), arg("run_dir", text())}, text(), text()));
  out.push_back(task("read_attachment_file", {arg("file_path", text())}, bytes(), text()));
  out.push_back(task("delete_report", {arg("procedure_dir", text()), arg("run_dir", text())}, null(), text()));
  out.push_back(task("open_report_dir", {arg("procedure_dir", text()), arg("run_dir", text())}, null(), text()));
  out.push_back(task("execute_parallel_runs",
                     {arg("procedure_file", text()), arg("procedure_dir", text()), arg("slots", list(text())),
                      arg("worker_count_override", optional(u32())), arg("strategy", optional(text())),
                      arg("prefill_units", optional(map(map(text()))))},
                     text(), text()));
  out.push_back(task("stop_execution", {arg("execution_id", text())}, null(), text()));
  out.push_back(task("submit_unit_input",
                     {arg("execution_id", text()), arg("slot_id", text()), arg("unit_data", map(text()))}, null(),
                     text()));
  out.push_back(task("kill_execution", {arg("execution_id", text())}, null(), text()));
  {
    // One registration serves both maps of the row, the required values and the optional bound
    // measurements.
    Datatype value = t.reference<oui::UiResponseValue>();
    out.push_back(task("submit_native_ui_response",
                       {arg("request_id", text()), arg("values", map(value)),
                        arg("bound_measurements", optional(map(value)))},
                       null(), text()));
  }
  // Registered in a statement of its own, ahead of the rows that use it. Written inside the
  // load_procedure row, it would compete with the LoadProcedureResponse reference, and C++ leaves
  // the evaluation order of function arguments unspecified, so the collection's order could differ
  // between compilers.
  Datatype command_error = t.reference<err::CommandError>();
  out.push_back(task("file_exists", {arg("path", text())}, boolean(), command_error));
  out.push_back(task("load_procedure", {arg("procedure_file", text())}, t.reference<pc::LoadProcedureResponse>(),
                     command_error));
  out.push_back(task("read_procedure_file", {arg("procedure_file", text())}, text(), command_error));
  out.push_back(task("write_procedure_file", {arg("procedure_file", text()), arg("content", text())}, null(),
                     command_error));
  out.push_back(task("create_directory", {arg("path", text())}, null(), command_error));
  out.push_back(task("list_yaml_files", {arg("directory", text())}, list(text()), command_error));
  out.push_back(task("list_subdirectories", {arg("directory", text())}, list(text()), command_error));
  out.push_back(task("delete_directory", {arg("path", text())}, null(), command_error));
  out.push_back(task("watch_yaml_file", {arg("path", text())}, null(), text()));
  out.push_back(task("unwatch_yaml_file", {arg("path", text())}, null(), text()));
  out.push_back(task("load_editor_settings", {}, t.reference<ed::EditorSettings>(), text()));
  out.push_back(task("save_editor_settings", {arg("settings", t.reference<ed::EditorSettings>())}, null(), text()));
  out.push_back(
      task("save_yaml_config", {arg("procedure_file", text()), arg("config_json", text())}, text(), text()));
  {
    // Taken out of the call for the same reason: the context has to be registered before
    // PythonFileResult, which the same call refers to.
    Datatype context = t.reference<py::PythonEditorContext>();
    out.push_back(task("read_python_file",
                       {arg("procedure_file", text()), arg("procedure_dir", text()), arg("context", context)},
                       t.reference<py::PythonFileResult>(), text()));
  }
  out.push_back(task("write_python_file", {arg("file_path", text()), arg("content", text())}, null(), text()));
  out.push_back(task("analyze_python_file", {arg("procedure_dir", text()), arg("file_path", text())},
                     list(t.reference<py::PythonCallable>()), text()));
  out.push_back(sync("to_python_identifier_text", {arg("text", text())}, text(), std::nullopt));
  out.push_back(sync("compute_relative_path", {arg("from_dir", text()), arg("to_file", text())}, text(), text()));
  return out;
}

// Stores the address of the description and not a copy, so the description must outlive the list.
// A refused payload leaves the earlier entry as it was.
Result<void> EventList::add(const TypeDesc& payload) {
  std::string name = kebab_case(payload.exported_name);
  if (by_name_.contains(name)) {
    return std::unexpected("Another event with name " + name + " is already registered!");
  }
  // The name is moved only after the duplicate check, because the error text above still needs it.
  by_name_.emplace(std::move(name), &payload);
  return {};
}

// Walks the map, so both the returned entries and the registrations in `types` follow the sorted
// names and not the order of the add() calls.
std::vector<EventEntry> EventList::resolve(TypeCollection& types) const {
  std::vector<EventEntry> out;
  for (const auto& [name, desc] : by_name_) {
    types.reference(*desc);
    // The entry carries the type's identity, whose value EventRegistry::mount() later uses as its
    // key.
    out.push_back(EventEntry{name, identity(*desc)});
  }
  return out;
}

// The order written here does not reach the front end, because the map inside EventList sorts by
// name and resolve() reads it in that order.
EventList event_list() {
  EventList events;
  for (const TypeDesc* payload : {
           &described<venv::PythonInstallOutputEvent>(),
           &described<ev::ExecutionCompleteEvent>(),
           &described<ev::ExecutionPlanEvent>(),
           &described<ev::ExecutionStatsEvent>(),
           &described<ev::JobCompleteEventWrapper>(),
           &described<ev::JobProgressEvent>(),
           &described<ev::OrchestratorExecutionProgressEvent>(),
           &described<oui::UiRequestEvent>(),
           &described<ev::PlugStatusUpdateEvent>(),
           &described<ev::PlugLogEvent>(),
           &described<ev::UiUpdateEvent>(),
           &described<rc::UnitInputRequestEvent>(),
           &described<rc::UnitInputAutoEvent>(),
           &described<rc::InitializationStatusEvent>(),
           &described<rc::ExecutionProgressEvent>(),
           &described<rc::ExecutionCompleteEventPayload>(),
           &described<rc::OrchestratorCleanupCompleteEvent>(),
           &described<rc::OrchestratorTeardownCompleteEvent>(),
           &described<ed::YamlFileChangedEvent>(),
           &described<ed::YamlFileDeletedEvent>(),
       }) {
    Result<void> added = events.add(*payload);
    // The list is constant; a duplicate is a programming error caught by
    // the contract tests.
    (void)added;
  }
  return events;
}

// A type keeps the place of its first registration. The explicit list at the end therefore appends
// only what neither a command nor an event has reached: PhaseStage, DashboardInfo and UnitInfo.
Contract build_contract() {
  Contract contract;
  contract.commands = command_descriptors(contract.types);
  // Runs after the command pass on the same collection, so payload types land behind the types
  // reached by the commands.
  contract.events = event_list().resolve(contract.types);
  for (const TypeDesc* explicit_type : {
           &described<sch::ProcedureDefinition>(),
           &described<sch::PhaseDefinition>(),
           &described<sch::PlugDefinition>(),
           &described<sch::UnitConfig>(),
           &described<sch::UnitFieldConfig>(),
           &described<sch::PhaseStage>(),
           &described<sch::Scope>(),
           &described<sch::SlotConfig>(),
           &described<sch::FirstFailureAction>(),
           &described<sch::MeasurementSpec>(),
           &described<sch::ValidatorSpec>(),
           &described<sch::AggregationSpec>(),
           &described<sch::MultiDimensionalSpec>(),
           &described<sch::AxisSpec>(),
           &described<sch::SelectOption>(),
           &described<sch::TextSize>(),
           &described<sch::FontFamily>(),
           &described<sch::TextColor>(),
           &described<sch::UIConfig>(),  // ProcedureUiConfig
           &described<sch::ProcedureDefinition>(),
           &described<err::ErrorCode>(),
           &described<oui::UiComponent>(),
           &described<oui::ComponentValue>(),
           &described<reports::DashboardInfo>(),
           &described<execution::types::UnitInfo>(),
           &described<validation::ValidationResult>(),
       }) {
    // Registering a type that is already present adds no second definition, so the list can name
    // types that the first two passes have brought in.
    contract.types.register_type(*explicit_type);
  }
  return contract;
}

// Turns the entries around: the identity value becomes the key and the name the value. emplace()
// keeps the first name if two entries carry the same identity. The names are copied, so the
// entries need not outlive the registry.
EventRegistry EventRegistry::mount(const std::vector<EventEntry>& events) {
  EventRegistry registry;
  std::unique_lock lock(registry.mutex_);
  for (const EventEntry& e : events) registry.names_.emplace(e.payload.value, e.name);
  return registry;
}

const EventRegistry& EventRegistry::application() {
  // A function-local static is initialized once even when several threads arrive together. The
  // temporary contract lives until mount() has copied the names and is then dropped with its types
  // and commands.
  static const EventRegistry registry = mount(build_contract().events);
  return registry;
}

// Searches by identity value and uses the exported name only for the error text. The returned view
// points into the map's own string, so it stays usable after the lock is released and for as long
// as the registry lives.
Result<std::string_view> EventRegistry::name_of(const TypeDesc& payload_type) const {
  std::shared_lock lock(mutex_);
  auto it = names_.find(payload_type.value);
  if (it == names_.end()) {
    return std::unexpected("Event payload type " + std::string(payload_type.exported_name) + " is not registered");
  }
  // Stable: the map does not change after mounting.
  return std::string_view(it->second);
}

// An unregistered type returns its error from the first line and never reaches the shell.
// name_of() has released the shared lock by the time the shell is called, so a slow emit does not
// hold it.
Result<void> EventRegistry::emit(shell::AppHandle& app, const TypeDesc& payload_type, doc::Node payload) const {
  std::string_view name = TRY(name_of(payload_type));
  return app.emit(name, std::move(payload));
}

// An ordinary function for callers that see only the forward declaration of the event; the
// template it calls needs the complete record for to_json().
Result<void> EventRegistry::emit_ui_request(shell::AppHandle& app,
                                            const oui::UiRequestEvent& event) const {
  return emit(app, event);
}

Result<void> EventRegistry::emit_initialization_status(
    shell::AppHandle& app, const rc::InitializationStatusEvent& event) const {
  return emit(app, event);
}

}  // namespace zr::contract
