/*
 * Pins down the contract as the front end sees it: type definitions, command rows, event names and
 * emitted JSON. Many tests read one shared contract and compare it with literal lists, so a
 * deliberate change to a row, a name or an order in the tables has to be repeated here. Others
 * build small collections, event lists or registries of their own to check refusal, unnamed
 * containers and self-reference. Emission is checked through a recording application handle, which
 * keeps the name and JSON of what was sent.
 */
#include "contract/contract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

#include "contract/types.h"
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
#include "features/operator_ui/types.h"
#include "doc/json.h"
#include "python/venv.h"
#include "shell/recording_app_handle.h"

namespace zr::contract {
namespace {

// Built on first use and then shared by the tests of the process. It is handed out as const, so
// one test cannot change what another sees.
const Contract& contract() {
  static const Contract c = build_contract();
  return c;
}

TEST(Contract, HoldsNinetyFourDefinitionsWithUniqueNames) {
  const TypeCollection& types = contract().types;
  EXPECT_EQ(types.size(), 94u);
  // A placeholder stands in for a type while its shape is being built; one left over would mean a
  // definition that was never completed.
  EXPECT_EQ(types.placeholders(), 0u);
  // Names and identity values are checked separately, since two types could share a name under
  // different identities or the reverse. insert() reports false in `second` for a value already in
  // the set.
  std::set<std::string> names;
  std::set<uint64_t> ids;
  for (const NamedDefinition* def : types.in_order()) {
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(names.insert(std::string(def->id.name)).second) << def->id.name;
    EXPECT_TRUE(ids.insert(def->id.value).second) << def->id.name;
    EXPECT_TRUE(def->deprecation.empty());
    // Described beside its record, in the record's own source file.
    EXPECT_TRUE(def->file.starts_with("src/") && !def->file.starts_with("src/contract/")) << def->file;
    // The recorded path is relative to the source root, so this test needs the source tree to be
    // present when it runs.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ZR_SOURCE_DIR) / def->file)) << def->file;
    EXPECT_GT(def->line, 0u);
  }
}

// The start-up order: the command table's types as its rows meet them (each
// record's field types in field order), then the event payloads in event
// name order, then what only the explicit list brings.
TEST(Contract, TypesAreRegisteredInStartUpOrder) {
  std::vector<std::string> order;
  for (const NamedDefinition* def : contract().types.in_order()) order.emplace_back(def->id.name);
  // Gives a name's position in the collection. A missing name fails the expectation but still
  // returns order.size(), one past the last index, so the comparisons below go on without reading
  // out of range.
  auto at = [&](std::string_view name) {
    auto it = std::find(order.begin(), order.end(), name);
    EXPECT_NE(it, order.end()) << name;
    return it - order.begin();
  };
  ASSERT_EQ(order.size(), 94u);
  // The first row brings PythonState and, through it, VenvPackage. The next named type is
  // UiResponseValue from submit_native_ui_response. CommandError follows with its ErrorCode, ahead
  // of LoadProcedureResponse, which in turn leads to ProcedureDefinition.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 7),
            (std::vector<std::string>{"PythonState", "VenvPackage", "UiResponseValue", "CommandError", "ErrorCode",
                                      "LoadProcedureResponse", "ProcedureDefinition"}));
  // These four comparisons check relative order only, so unrelated types may stand between the
  // named ones.
  EXPECT_LT(at("ExecutionConfig"), at("UnitConfig"));
  EXPECT_LT(at("UnitConfig"), at("PlugDefinition"));
  EXPECT_LT(at("PlugDefinition"), at("PhaseDefinition"));
  EXPECT_LT(at("PhaseDefinition"), at("ValidationResult"));
  // PythonCallable comes from analyze_python_file, the last row that refers to a named type; the
  // two rows after it use plain text.
  auto last_command_type = at("PythonCallable");
  auto previous = last_command_type;
  // Each payload must stand strictly behind the one before it, and the first behind the command
  // types. This would fail if a command, or an event earlier in name order, already reached a
  // later payload, because that payload would then keep the earlier place.
  for (const EventEntry& e : contract().events) {
    auto index = at(e.payload.name);
    EXPECT_GT(index, previous) << e.name;
    previous = index;
  }
  // The explicit list names many more types, but the others have been registered by then, so only
  // these three are appended at the end.
  EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
            (std::vector<std::string>{"PhaseStage", "DashboardInfo", "UnitInfo"}));
}

// types::X() is the description exported as X, for each of the 94.
TEST(Contract, EveryTypeByItsExportedName) {
// One token gives both the expected text and the accessor's address, so a row cannot pair a name
// with the wrong function by a typing slip. A name without an accessor in types does not compile.
#define N(X) std::pair<std::string_view, const TypeDesc& (*)()>{#X, &types::X}
  const std::vector<std::pair<std::string_view, const TypeDesc& (*)()>> named = {
      N(PhaseStage), N(Scope), N(FirstFailureAction), N(ExecutionStrategy), N(StageScope), N(ProcedureDefinition),
      N(SlotConfig), N(UnitFieldConfig), N(SubUnitItemConfig), N(SubUnitsConfig), N(UnitConfig), N(ExecutionConfig),
      N(RetryConfig), N(PhaseNextAction), N(ThenConfig), N(PlugDefinition), N(PythonSpec), N(ExecutableConfig),
      N(PhaseDefinition), N(TextSize), N(TextColor), N(FontFamily), N(ValidatorOutcome), N(ValidatorExpectedValue),
      N(ValidatorSpec), N(AggregationValue), N(AggregationSpec), N(AxisData), N(AxisSpec), N(MultiDimensionalSpec),
      N(MeasurementSpec), N(ProcedureUiConfig), N(ProcedureComponentValue), N(UIComponentType),
      N(ProcedureUiComponent), N(SelectOption), N(LoadProcedureResponse), N(CommandError), N(ErrorCode),
      N(ValidationResult), N(ValidationDiagnostic), N(RelatedDiagnosticInfo), N(DiagnosticSeverity),
      N(EditorSettings), N(YamlFileChangedEvent), N(YamlFileDeletedEvent), N(PythonState), N(VenvPackage),
      N(PythonInstallOutputEvent), N(PythonCallable), N(PythonFileResult), N(PythonEditorContext), N(Measurement),
      N(MeasurementValue), N(DashboardInfo), N(Outcome), N(JobStatus), N(ResourceMetrics), N(LogEntry), N(UnitInfo),
      N(PlugLogEvent), N(PlugStatusUpdateEvent), N(PlugScope), N(PlugStage), N(PlugStatusValue), N(UiUpdateEvent),
      N(ExecutionStats), N(ExecutionPlan), N(PlannedPhase), N(PlannedPlug), N(JobProgress), N(JobCompleteEvent),
      N(JobProgressEvent), N(JobCompleteEventWrapper), N(ExecutionPlanEvent), N(ExecutionStatsEvent),
      N(ExecutionCompleteEvent), N(OrchestratorExecutionProgressEvent), N(UnitInputRequestEvent),
      N(UnitInputAutoEvent), N(InitializationStatus), N(InitializationStatusEvent), N(ExecutionProgressEvent),
      N(ExecutionCompleteEventPayload), N(OrchestratorCleanupCompleteEvent), N(OrchestratorTeardownCompleteEvent),
      N(UiConfig), N(UiComponent), N(ComponentType), N(UiOption), N(ComponentValue), N(UiRequestData),
      N(UiRequestEvent), N(UiResponseValue),
  };
#undef N
  // Completes the argument: 94 different identities, each found in a collection that holds 94
  // definitions, leave no definition outside the table.
  std::set<uint64_t> ids;
  for (const auto& [name, accessor] : named) {
    EXPECT_EQ(accessor().exported_name, name);
    EXPECT_NE(contract().types.find(accessor().value), nullptr) << name;
    ids.insert(accessor().value);
  }
  EXPECT_EQ(ids.size(), 94u);
}

// Every reference inside any shape, command or event resolves to a stored
// definition, so no named type is reached without being registered.
void for_each_ref(const Datatype& t, const std::function<void(const TypeId&)>& f) {
  // Visits references at any depth, so a list of maps of a named type still reports that type. It
  // does not follow a reference into its definition, which is why a type that refers to itself
  // cannot make the walk endless.
  if (t.kind == Datatype::Kind::Ref) f(t.ref);
  for (const Datatype& inner : t.inner) for_each_ref(inner, f);
}

TEST(Contract, EveryReferenceIsRegistered) {
  const TypeCollection& types = contract().types;
  // The ASSERT leaves only this lambda, so a missing definition is reported and the walk continues
  // with the next reference. Comparing the names as well catches two types that share an identity
  // value.
  auto check = [&](const TypeId& id) {
    const NamedDefinition* def = types.find(id.value);
    ASSERT_NE(def, nullptr) << id.name;
    EXPECT_EQ(def->id.name, id.name);
  };
  for (const NamedDefinition* def : types.in_order()) {
    // A field may have no datatype, as the "stats" fields of some events do, and then there is
    // nothing to follow.
    for (const Field& f : def->shape.fields) if (f.type) for_each_ref(*f.type, check);
    // A variant can carry a datatype, fields of its own, or neither, so both places are searched.
    for (const Variant& v : def->shape.variants) {
      if (v.data) for_each_ref(*v.data, check);
      for (const Field& f : v.fields) if (f.type) for_each_ref(*f.type, check);
    }
    // Covers shapes that point to another datatype instead of listing fields, such as the wrapper
    // events.
    for (const Datatype& t : def->shape.target) for_each_ref(t, check);
  }
  for (const CommandDescriptor& cmd : contract().commands) {
    for (const CommandArg& a : cmd.args) for_each_ref(a.type, check);
    for_each_ref(cmd.success, check);
    // to_python_identifier_text has no error datatype, so the optional has to be tested before it
    // is read.
    if (cmd.error) for_each_ref(*cmd.error, check);
  }
  // Events hold a bare identity and not a datatype, so they go to the check directly.
  for (const EventEntry& e : contract().events) check(e.payload);
}

TEST(Contract, CommandsInTableOrderWithOnlyThreeSynchronous) {
  const std::vector<std::string> expected = {
      "get_python_state", "sync_python", "delete_venv", "get_report", "list_reports", "mark_report_uploaded",
      "mark_report_upload_failed", "list_report_attachments", "read_attachment_file", "delete_report",
      "open_report_dir", "execute_parallel_runs", "stop_execution", "submit_unit_input", "kill_execution",
      "submit_native_ui_response", "file_exists", "load_procedure", "read_procedure_file", "write_procedure_file",
      "create_directory", "list_yaml_files", "list_subdirectories", "delete_directory", "watch_yaml_file",
      "unwatch_yaml_file", "load_editor_settings", "save_editor_settings", "save_yaml_config", "read_python_file",
      "write_python_file", "analyze_python_file", "to_python_identifier_text", "compute_relative_path"};
  std::vector<std::string> names;
  // The set sorts its contents, so the comparison below covers which commands are synchronous and
  // leaves their order to the list of names.
  std::set<std::string> synchronous;
  for (const CommandDescriptor& cmd : contract().commands) {
    names.push_back(cmd.name);
    if (!cmd.asynchronous) synchronous.insert(cmd.name);
    EXPECT_TRUE(cmd.doc.empty());
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(synchronous,
            (std::set<std::string>{"delete_venv", "to_python_identifier_text", "compute_relative_path"}));
}

TEST(Contract, CommandArgumentsLeaveOutWhatTheShellSupplies) {
  // A command gets an entry only when its first argument is added, so one without arguments has no
  // entry at all.
  std::map<std::string, std::vector<std::string>> keys;
  for (const CommandDescriptor& cmd : contract().commands) {
    for (const CommandArg& a : cmd.args) keys[cmd.name].push_back(camel_case(a.name));
  }
  EXPECT_EQ(keys["stop_execution"], (std::vector<std::string>{"executionId"}));
  // Uses count() because operator[] would insert an empty list under the name and hide the
  // difference between absent and empty.
  EXPECT_EQ(keys.count("load_editor_settings"), 0u);
  EXPECT_EQ(keys["execute_parallel_runs"],
            (std::vector<std::string>{"procedureFile", "procedureDir", "slots", "workerCountOverride", "strategy",
                                      "prefillUnits"}));
  EXPECT_EQ(keys["compute_relative_path"], (std::vector<std::string>{"fromDir", "toFile"}));
  EXPECT_EQ(keys["to_python_identifier_text"], (std::vector<std::string>{"text"}));
  // Index 32 is the last but one of the 34 rows, to_python_identifier_text. Inserting or removing
  // a row before it changes which command this line tests.
  const CommandDescriptor& identifier = contract().commands[32];
  EXPECT_FALSE(identifier.error.has_value());
}

// Every command's JSON keys, in order: only what the front end supplies (no
// application handle, no run state), so a key added, dropped or renamed in
// the table fails here.
TEST(Contract, EveryCommandsKeysInOrder) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"get_python_state", {"procedureDir"}},
      {"sync_python", {"procedureDir"}},
      {"delete_venv", {"procedureDir"}},
      {"get_report", {"procedureDir", "runDir"}},
      {"list_reports", {"procedureDir"}},
      {"mark_report_uploaded", {"procedureDir", "runDir", "dashboardRunId"}},
      {"mark_report_upload_failed", {"procedureDir", "runDir", "error"}},
      {"list_report_attachments", {"procedureDir", "runDir"}},
      {"read_attachment_file", {"filePath"}},
      {"delete_report", {"procedureDir", "runDir"}},
      {"open_report_dir", {"procedureDir", "runDir"}},
      {"execute_parallel_runs",
       {"procedureFile", "procedureDir", "slots", "workerCountOverride", "strategy", "prefillUnits"}},
      {"stop_execution", {"executionId"}},
      {"submit_unit_input", {"executionId", "slotId", "unitData"}},
      {"kill_execution", {"executionId"}},
      {"submit_native_ui_response", {"requestId", "values", "boundMeasurements"}},
      {"file_exists", {"path"}},
      {"load_procedure", {"procedureFile"}},
      {"read_procedure_file", {"procedureFile"}},
      {"write_procedure_file", {"procedureFile", "content"}},
      {"create_directory", {"path"}},
      {"list_yaml_files", {"directory"}},
      {"list_subdirectories", {"directory"}},
      {"delete_directory", {"path"}},
      {"watch_yaml_file", {"path"}},
      {"unwatch_yaml_file", {"path"}},
      {"load_editor_settings", {}},
      {"save_editor_settings", {"settings"}},
      {"save_yaml_config", {"procedureFile", "configJson"}},
      {"read_python_file", {"procedureFile", "procedureDir", "context"}},
      {"write_python_file", {"filePath", "content"}},
      {"analyze_python_file", {"procedureDir", "filePath"}},
      {"to_python_identifier_text", {"text"}},
      {"compute_relative_path", {"fromDir", "toFile"}},
  };
  // A vector of pairs keeps the table order and also holds a command without arguments, with an
  // empty key list. The map in the test above could show neither.
  std::vector<std::pair<std::string, std::vector<std::string>>> actual;
  for (const CommandDescriptor& cmd : contract().commands) {
    std::vector<std::string> keys;
    for (const CommandArg& a : cmd.args) keys.push_back(camel_case(a.name));
    actual.emplace_back(cmd.name, std::move(keys));
  }
  EXPECT_EQ(actual, expected);
}

TEST(Contract, CaseConversions) {
  struct Case {
    std::string_view in, camel;
  };
  // The cases cover one underscore, two underscores and a word without any, which must come back
  // unchanged.
  for (Case c : {Case{"procedure_dir", "procedureDir"}, Case{"worker_count_override", "workerCountOverride"},
                 Case{"text", "text"}}) {
    EXPECT_EQ(camel_case(c.in), c.camel);
  }
  // Four capitals give three dashes, because the capital at index 0 is lowered without one.
  EXPECT_EQ(kebab_case("JobCompleteEventWrapper"), "job-complete-event-wrapper");
  EXPECT_EQ(kebab_case("UiRequestEvent"), "ui-request-event");
}

TEST(Contract, TwentyEventsInNameOrderMatchingTheRecordsNames) {
  std::vector<std::string> names;
  for (const EventEntry& e : contract().events) names.push_back(e.name);
  const std::vector<std::string> expected = {
      "execution-complete-event", "execution-complete-event-payload", "execution-plan-event",
      "execution-progress-event", "execution-stats-event", "initialization-status-event",
      "job-complete-event-wrapper", "job-progress-event", "orchestrator-cleanup-complete-event",
      "orchestrator-execution-progress-event", "orchestrator-teardown-complete-event", "plug-log-event",
      "plug-status-update-event", "python-install-output-event", "ui-request-event", "ui-update-event",
      "unit-input-auto-event", "unit-input-request-event", "yaml-file-changed-event", "yaml-file-deleted-event"};
  // The contract derives these names from the exported type names, so renaming a type changes the
  // event the front end has to listen for and fails here.
  EXPECT_EQ(names, expected);

  // The names the records themselves emit under.
  std::set<std::string> record_names = {
      std::string(python::venv::PythonInstallOutputEvent::kName),
      std::string(execution::events::ExecutionCompleteEvent::kName),
      std::string(execution::events::ExecutionPlanEvent::kName),
      std::string(execution::events::ExecutionStatsEvent::kName),
      std::string(execution::events::JobCompleteEventWrapper::kName),
      std::string(execution::events::JobProgressEvent::kName),
      std::string(execution::events::OrchestratorExecutionProgressEvent::kName),
      "ui-request-event",
      std::string(execution::events::PlugStatusUpdateEvent::kEventName),
      std::string(execution::events::PlugLogEvent::kEventName),
      std::string(execution::events::UiUpdateEvent::kEventName),
      std::string(execution::commands::UnitInputRequestEvent::kName),
      std::string(execution::commands::UnitInputAutoEvent::kName),
      std::string(execution::commands::InitializationStatusEvent::kName),
      std::string(execution::commands::ExecutionProgressEvent::kName),
      std::string(execution::commands::ExecutionCompleteEventPayload::kName),
      std::string(execution::commands::OrchestratorCleanupCompleteEvent::kName),
      std::string(execution::commands::OrchestratorTeardownCompleteEvent::kName),
      std::string(editor::commands::kYamlFileChangedEvent),
      std::string(editor::commands::kYamlFileDeletedEvent)};
  // Compared as sets because the records are listed above in another order. A constant that no
  // longer matches the name derived from its type fails here, even if the registry itself is
  // consistent.
  EXPECT_EQ(record_names, std::set<std::string>(expected.begin(), expected.end()));
}

TEST(Contract, ASecondEventOfOneNameIsRefused) {
  EventList events;
  ASSERT_TRUE(events.add(described<execution::events::JobProgressEvent>()).has_value());
  // The same payload gives the same kebab-case name, and add() refuses by name alone; registering
  // the identical type again is no exception.
  Result<void> again = events.add(described<execution::events::JobProgressEvent>());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Another event with name job-progress-event is already registered!");
}

TEST(Contract, EmitsByPayloadTypeAndRefusesAnUnregisteredOne) {
  // A registry of its own, mounted from the shared contract, so the test does not go through the
  // application-wide instance.
  EventRegistry registry = EventRegistry::mount(contract().events);
  shell::RecordingAppHandle app("/nonexistent", "/nonexistent");
  execution::commands::InitializationStatusEvent status;
  status.execution_id = "e1";
  status.status = execution::commands::InitializationStatus::Ready;
  ASSERT_TRUE(registry.emit_initialization_status(app, status).has_value());
  features::operator_ui::UiRequestEvent request;
  request.data.request_id = "r1";
  ASSERT_TRUE(registry.emit_ui_request(app, request).has_value());
  ASSERT_EQ(app.events().size(), 2u);
  EXPECT_EQ(app.events()[0].name, "initialization-status-event");
  // The keys stay in snake_case, unlike the command arguments, and the error that was never set is
  // written as null instead of being left out.
  EXPECT_EQ(app.events()[0].json, R"({"execution_id":"e1","status":"ready","error":null})");
  EXPECT_EQ(app.events()[1].name, "ui-request-event");

  // JobProgress is a type of the contract but not one of its events. Being in the type collection
  // is not enough for emitting; the registry knows only what was mounted from the event entries.
  Result<void> refused = registry.emit(app, described<execution::events::JobProgress>(), doc::Node::map());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Event payload type JobProgress is not registered");
}

// Each payload record sent through the application's registry goes out
// under its own event name with exactly the bytes of its JSON writer.
TEST(Contract, EveryRecordIsEmittedUnderItsNameWithItsWritersBytes) {
  shell::RecordingAppHandle app("/nonexistent", "/nonexistent");
  std::vector<shell::RecordingAppHandle::Event> expected;
  // Sends a record and notes what should arrive, taking the name from the caller and the bytes
  // from the record's own JSON. If the emit fails, the ASSERT leaves the lambda before the
  // expectation is added, and the test body carries on with the next record.
  auto send = [&](std::string_view name, const auto& record) {
    ASSERT_TRUE(emit(app, record).has_value()) << name;
    expected.push_back({std::string(name), doc::write_json(record.to_json())});
  };
  namespace ev = execution::events;
  namespace rc = execution::commands;
  ev::JobProgressEvent progress;
  // Setting one field makes this payload differ from a default one, so its content is seen to pass
  // through.
  progress.payload.job_id = "j1";
  send(ev::JobProgressEvent::kName, progress);
  send(ev::JobCompleteEventWrapper::kName, ev::JobCompleteEventWrapper{});
  send(ev::ExecutionPlanEvent::kName, ev::ExecutionPlanEvent{});
  send(ev::ExecutionStatsEvent::kName, ev::ExecutionStatsEvent{});
  send(ev::ExecutionCompleteEvent::kName, ev::ExecutionCompleteEvent{});
  send(ev::OrchestratorExecutionProgressEvent::kName,
       ev::OrchestratorExecutionProgressEvent::from_stats(ev::ExecutionStats{}));
  send(ev::PlugStatusUpdateEvent::kEventName, ev::PlugStatusUpdateEvent{});
  send(ev::PlugLogEvent::kEventName, ev::PlugLogEvent{});
  send(ev::UiUpdateEvent::kEventName, ev::UiUpdateEvent{});
  send("ui-request-event", features::operator_ui::UiRequestEvent{});
  send(python::venv::PythonInstallOutputEvent::kName, python::venv::PythonInstallOutputEvent{"Resolved"});
  send(rc::UnitInputRequestEvent::kName, rc::UnitInputRequestEvent{});
  send(rc::UnitInputAutoEvent::kName, rc::UnitInputAutoEvent{});
  send(rc::InitializationStatusEvent::kName, rc::InitializationStatusEvent{});
  send(rc::ExecutionProgressEvent::kName, rc::ExecutionProgressEvent{"e1", "running", doc::Node::map()});
  send(rc::ExecutionCompleteEventPayload::kName, rc::ExecutionCompleteEventPayload{});
  send(rc::OrchestratorCleanupCompleteEvent::kName, rc::OrchestratorCleanupCompleteEvent{"e1"});
  send(rc::OrchestratorTeardownCompleteEvent::kName, rc::OrchestratorTeardownCompleteEvent{"e1"});
  send(editor::commands::kYamlFileChangedEvent, editor::commands::YamlFileChangedEvent{"/p/procedure.yaml"});
  send(editor::commands::kYamlFileDeletedEvent, editor::commands::YamlFileDeletedEvent{"/p/procedure.yaml"});
  // Compares names, JSON text and sequence together, so a lost, doubled or reordered event fails
  // as well.
  EXPECT_EQ(app.events(), expected);
  std::set<std::string> names;
  for (const auto& e : expected) names.insert(e.name);
  // Twenty different names equal the number of events in the contract, which shows that no event
  // was left out of the calls above.
  EXPECT_EQ(names.size(), 20u);
}

// Each pair joins a procedure type with a prompt type whose C++ names are alike, told apart by the
// exported name. Were both registered under one identity, one of them would be lost.
TEST(Contract, RenamedPairsEachKeepTheirOwnShape) {
  const TypeCollection& types = contract().types;
  for (auto [procedure, prompt] : {std::pair{"ProcedureUiConfig", "UiConfig"},
                                   std::pair{"ProcedureUiComponent", "UiComponent"},
                                   std::pair{"ProcedureComponentValue", "ComponentValue"}}) {
    const NamedDefinition* a = types.find_name(procedure);
    const NamedDefinition* b = types.find_name(prompt);
    ASSERT_NE(a, nullptr) << procedure;
    ASSERT_NE(b, nullptr) << prompt;
    // The identity is what the collection and the event registry look up, so different names alone
    // would not keep the two apart.
    EXPECT_NE(a->id.value, b->id.value);
  }
  // Different identities could still carry the same shape by mistake, so the component and
  // configuration pairs are also compared by content.
  EXPECT_NE(types.find_name("ProcedureUiComponent")->shape, types.find_name("UiComponent")->shape);
  EXPECT_NE(types.find_name("ProcedureUiConfig")->shape, types.find_name("UiConfig")->shape);
  // A fixed count makes an added or dropped field show up here and not only in the front end.
  EXPECT_EQ(types.find_name("ProcedureUiComponent")->shape.fields.size(), 27u);
  // No command or event leads to these three, so they would disappear from the collection if they
  // were dropped from the explicit list in build_contract().
  for (const char* only_explicit : {"DashboardInfo", "UnitInfo", "PhaseStage"}) {
    EXPECT_NE(types.find_name(only_explicit), nullptr) << only_explicit;
  }
}

TEST(Contract, SharedTypesWrappersAndUntypedStats) {
  const TypeCollection& types = contract().types;
  // Outcome is described once, beside the job record, and the contract's entry of that name must
  // be the same type and not a second one that happens to share its name.
  EXPECT_EQ(types.find_name("Outcome")->id.value, identity(described<execution::job::Outcome>()).value);
  EXPECT_EQ(types.find_name("StageScope")->id.value, identity(described<procedure::schema::StageScope>()).value);
  // A wrapper has a single target datatype and here it must be a reference, so the inner record is
  // exported under its own name instead of being written out inside the event.
  for (const char* w : {"JobProgressEvent", "JobCompleteEventWrapper", "ExecutionPlanEvent", "ExecutionStatsEvent",
                        "ExecutionCompleteEvent", "UiRequestEvent"}) {
    const NamedDefinition* def = types.find_name(w);
    ASSERT_NE(def, nullptr) << w;
    EXPECT_EQ(def->shape.kind, Shape::Kind::Wrapper) << w;
    ASSERT_EQ(def->shape.target.size(), 1u);
    EXPECT_EQ(def->shape.target[0].kind, Datatype::Kind::Ref) << w;
  }
  // The statistics in these events carry no datatype, so the contract lists the field without
  // saying what it holds.
  for (const char* s : {"ExecutionProgressEvent", "ExecutionCompleteEventPayload",
                        "OrchestratorExecutionProgressEvent"}) {
    const NamedDefinition* def = types.find_name(s);
    auto stats = std::find_if(def->shape.fields.begin(), def->shape.fields.end(),
                              [](const Field& f) { return f.name == "stats"; });
    // Guards the dereference on the next line: without a field of that name the iterator would be
    // the end of the vector.
    ASSERT_NE(stats, def->shape.fields.end()) << s;
    EXPECT_FALSE(stats->type.has_value()) << s;
  }
}

TEST(Contract, ListsMapsAndOptionalsAreNeverNamed) {
  // A map of Outcome registers Outcome alone.
  TypeCollection types;
  // Only the reference() call touches the collection; map() wraps the returned datatype and
  // registers nothing, so the size stays at one.
  Datatype m = map(types.reference(described<execution::job::Outcome>()));
  EXPECT_EQ(types.size(), 1u);
  // The value type sits in `inner` and remains a reference by name, even though the map around it
  // has no name.
  EXPECT_EQ(m.inner[0].ref.name, "Outcome");
}

TEST(Contract, DocumentationLines) {
  const TypeCollection& types = contract().types;
  // The text is kept as separate lines, and the blank line between the summary and the examples is
  // an element of its own, so an empty string belongs in the expected list.
  EXPECT_EQ(types.find_name("PythonSpec")->doc,
            (std::vector<std::string>{
                "Python specification: \"path/to/file:callable_name\" or \"path.to.file:callable_name\"", "",
                "Examples:", "- \"phases/test_voltage\" \u2192 phases/test_voltage.py::test_voltage()",
                "- \"phases.calibration:setup\" \u2192 phases/calibration.py::setup()",
                "- \"plugs.python.ethercat:EtherCATManager\" \u2192 plugs/python/ethercat.py::EtherCATManager"}));
  EXPECT_EQ(types.find_name("UnitInputAutoEvent")->doc,
            (std::vector<std::string>{
                "Emitted when unit identification is automatically resolved via auto_identify.",
                "The frontend uses this to mark unit input as complete without showing the form."}));
  // The record's own documentation text, line by line.
  EXPECT_EQ(execution::commands::UnitInputAutoEvent::kDocumentation,
            types.find_name("UnitInputAutoEvent")->doc[0] + "\n" + types.find_name("UnitInputAutoEvent")->doc[1]);
}

// A type whose shape refers back to itself finds its placeholder and ends.
const TypeDesc& Node();
const TypeDesc& Node() {
  // The shape is built by a function that runs when a collection asks for it, not while `d` is
  // being initialized. Calling Node() during that initialization would re-enter the same static,
  // which is undefined behaviour.
  static const TypeDesc d{"tests", "Node", "Node", {}, std::source_location::current(), [](TypeCollection& c) {
                            return record({req("children", list(c.reference(Node())))});
                          }};
  return d;
}

// Registering Node builds its shape, which asks for Node again. That inner request has to find the
// entry already begun, or the two calls would repeat until the stack ran out.
TEST(Contract, ASelfReferenceTerminates) {
  TypeCollection types;
  Datatype ref = types.reference(Node());
  EXPECT_EQ(types.size(), 1u);
  // The temporary entry must have been replaced by the finished shape and not left beside it,
  // which the size of one confirms from the other side.
  EXPECT_EQ(types.placeholders(), 0u);
  const NamedDefinition* def = types.find(ref.ref.value);
  ASSERT_NE(def, nullptr);
  // Field 0 is "children", a list, and its inner datatype must refer to the same identity as the
  // outer reference, which closes the loop.
  EXPECT_EQ(def->shape.fields[0].type->inner[0].ref, ref.ref);
}

}  // namespace
}  // namespace zr::contract
