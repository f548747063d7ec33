// The exported types outside the procedure model: command results and
// errors, validation findings, editor and Python records, run records and
// event payloads, operator-prompt records.
#include "contract/describe.h"
#include "contract/types.h"

namespace zr::contract::types {

// A shape body calls c.reference() for each named type it uses, so registering one record pulls in
// the types below it. The field list is evaluated left to right, which fixes the order of first
// use: in a fresh collection ValidationResult is followed by ValidationDiagnostic,
// DiagnosticSeverity and RelatedDiagnosticInfo, and swapping fields can reorder in_order().
// Accessors are declared in contract/types.h, so a body may refer to a type described further
// down. Field names and enumeration values are plain strings that the compiler does not compare
// with the JSON writers; both have to change together.
ZR_DESCRIBE(LoadProcedureResponse, "procedure::commands", "LoadProcedureResponse", "LoadProcedureResponse", ZR_NODOC,
            return record({
                req("procedure_dir", text()),
                req("config", c.reference(ProcedureDefinition())),
                req("validation", c.reference(ValidationResult())),
            });)

ZR_DESCRIBE(CommandError, "procedure::error", "CommandError", "CommandError", ZR_NODOC,
            return record({req("code", c.reference(ErrorCode())), req("message", text())});)
ZR_DESCRIBE(ErrorCode, "procedure::error", "ErrorCode", "ErrorCode", ZR_NODOC,
            return string_enum({"file-not-found", "invalid-file-extension", "yaml-parse-error", "json-parse-error",
                                "validation-error", "io-error", "serialization-error"});)

ZR_DESCRIBE(ValidationResult, "validation::types", "ValidationResult", "ValidationResult", ZR_NODOC,
            return record({
                req("is_valid", boolean()),
                req("diagnostics", list(c.reference(ValidationDiagnostic()))),
                req("phase_plugs", map(list(text()))),
            });)
ZR_DESCRIBE(ValidationDiagnostic, "validation::types", "ValidationDiagnostic", "ValidationDiagnostic", ZR_NODOC,
            return record({
                req("severity", c.reference(DiagnosticSeverity())),
                req("code", text()),
                req("message", text()),
                req("start_line", u64()),
                req("start_column", u64()),
                req("end_line", u64()),
                req("end_column", u64()),
                req("source", text()),
                req("related_info", list(c.reference(RelatedDiagnosticInfo()))),
            });)
ZR_DESCRIBE(RelatedDiagnosticInfo, "validation::types", "RelatedDiagnosticInfo", "RelatedDiagnosticInfo", ZR_NODOC,
            return record({
                req("message", text()),
                req("start_line", u64()),
                req("start_column", u64()),
                req("end_line", u64()),
                req("end_column", u64()),
            });)
ZR_DESCRIBE(DiagnosticSeverity, "validation::types", "DiagnosticSeverity", "DiagnosticSeverity", ZR_NODOC,
            return string_enum({"Error", "Warning", "Info", "Hint"});)

ZR_DESCRIBE(EditorSettings, "editor::commands", "EditorSettings", "EditorSettings", ZR_NODOC,
            return record({req("sequential_dependencies", boolean())});)
ZR_DESCRIBE(YamlFileChangedEvent, "editor::commands", "YamlFileChangedEvent", "YamlFileChangedEvent", ZR_NODOC,
            return wrapper(text());)
ZR_DESCRIBE(YamlFileDeletedEvent, "editor::commands", "YamlFileDeletedEvent", "YamlFileDeletedEvent", ZR_NODOC,
            return wrapper(text());)

ZR_DESCRIBE(PythonState, "python::venv", "PythonState", "PythonState", ZR_NODOC,
            return record({
                nullable("python_path", text()),
                nullable("python_version", text()),
                nullable("venv_path", text()),
                req("declared_dependencies", list(text())),
                req("installed_packages", list(c.reference(VenvPackage()))),
                nullable("pyproject_content", text()),
            });)
ZR_DESCRIBE(VenvPackage, "python::venv", "VenvPackage", "VenvPackage", ZR_NODOC,
            return record({req("name", text()), req("version", text())});)
ZR_DESCRIBE(PythonInstallOutputEvent, "python::venv", "PythonInstallOutputEvent", "PythonInstallOutputEvent",
            ZR_NODOC, return wrapper(text());)

ZR_DESCRIBE(PythonCallable, "python::commands", "PythonCallable", "PythonCallable", ZR_NODOC,
            return record({req("name", text()), req("type", text())});)
ZR_DESCRIBE(PythonFileResult, "python::commands", "PythonFileResult", "PythonFileResult", ZR_NODOC,
            return record({req("content", text()), req("file_path", text())});)
ZR_DESCRIBE(PythonEditorContext, "python::commands", "PythonEditorContext", "PythonEditorContext", ZR_NODOC,
            return internally_tagged("type", {
                tagged("phase", {req("key", text())}),
                tagged("plug", {req("key", text())}),
                tagged("function", {req("module_path", text()), req("function_name", text())}),
            });)

ZR_DESCRIBE(Measurement, "measurements::types", "Measurement", "Measurement", ZR_NODOC,
            return record({
                req("name", text()),
                req("value", c.reference(MeasurementValue())),
                nullable("unit", text()),
                req("timestamp", text()),
                nullable("validators", list(c.reference(ValidatorSpec()))),
                nullable("aggregations", list(c.reference(AggregationSpec()))),
                nullable("description", text()),
            });)
ZR_DESCRIBE(MeasurementValue, "measurements::types", "MeasurementValue", "MeasurementValue", ZR_NODOC,
            return externally_tagged({
                bare("Null"),
                member("Boolean", boolean()),
                member("Numeric", f64()),
                member("String", text()),
                member("Array", list(json())),
                member("MultiDimensional", c.reference(MultiDimensionalSpec())),
                member("Object", map(json())),
            });)

ZR_DESCRIBE(DashboardInfo, "execution::reports", "DashboardInfo", "DashboardInfo", ZR_NODOC,
            return record({nullable("run_id", text()), nullable("upload_error", text())});)

ZR_DESCRIBE(Outcome, "execution::job", "Outcome", "Outcome", ZR_NODOC,
            return string_enum({"pass", "fail", "error", "timeout", "stop", "skip", "retry"});)
ZR_DESCRIBE(JobStatus, "execution::job", "JobStatus", "JobStatus", ZR_NODOC,
            return string_enum({"idle", "pending", "running", "stopping", "completed", "skipped"});)
ZR_DESCRIBE(ResourceMetrics, "execution::job", "ResourceMetrics", "ResourceMetrics", ZR_NODOC,
            return record({
                req("cpu_usage_percent", f32()),
                req("cpu_time_seconds", f64()),
                req("memory_peak_mb", f64()),
                req("memory_avg_mb", f64()),
                req("process_count", u32()),
            });)

ZR_DESCRIBE(LogEntry, "execution::log", "LogEntry", "LogEntry", ZR_NODOC,
            return record({
                req("timestamp", text()),
                req("level", text()),
                req("message", text()),
                nullable("file", text()),
                nullable("line", u32()),
            });)

ZR_DESCRIBE(UnitInfo, "execution::types", "UnitInfo", "UnitInfo", ZR_NODOC,
            return record({
                nullable("serial_number", text()),
                nullable("part_number", text()),
                nullable("revision_number", text()),
                nullable("batch_number", text()),
                nullable("sub_units", map(text()), {"Sub-units as label -> serial_number mapping"}),
                req("status", text()),
            });)

ZR_DESCRIBE(PlugLogEvent, "execution::events", "PlugLogEvent", "PlugLogEvent", ZR_NODOC,
            return record({
                req("plug_key", text()),
                req("plug_name", text()),
                nullable("slot_id", text()),
                req("level", text()),
                req("message", text()),
                nullable("timestamp", text()),
                nullable("line", u32()),
            });)
ZR_DESCRIBE(PlugStatusUpdateEvent, "execution::events", "PlugStatusUpdateEvent", "PlugStatusUpdateEvent", ZR_NODOC,
            return record({
                req("plug_key", text()),
                req("plug_name", text()),
                req("scope", c.reference(PlugScope())),
                nullable("slot_id", text()),
                req("stage", c.reference(PlugStage())),
                req("status", c.reference(PlugStatusValue())),
            });)
ZR_DESCRIBE(PlugScope, "execution::events", "PlugScope", "PlugScope", ZR_NODOC, return string_enum({"all", "each"});)
ZR_DESCRIBE(PlugStage, "execution::events", "PlugStage", "PlugStage", ZR_NODOC,
            return string_enum({"setup", "teardown", "manual"});)
ZR_DESCRIBE(PlugStatusValue, "execution::events", "PlugStatusValue", "PlugStatusValue", ZR_NODOC,
            return string_enum({"idle", "initializing", "active", "destructing", "error", "skipped"});)
ZR_DESCRIBE(UiUpdateEvent, "execution::events", "UiUpdateEvent", "UiUpdateEvent", ZR_NODOC,
            return record({
                req("job_id", text()),
                req("slot_id", text()),
                req("phase_key", text()),
                req("worker_id", u64()),
                req("action", text()),
                req("data", json()),
            });)

namespace {
// The module half of the identity for the descriptions that pass it. type_hash() mixes in this
// text, then "::", then the declared name, so ExecutionStats is hashed as
// execution::orchestrator::orchestrator::ExecutionStats, although the C++ records live in
// execution::events. Editing the text gives each of these types a new identity, and find() with an
// old value no longer reaches them; find_name() goes by exported name and is not affected. The
// literal has static storage, so a string_view of it stays valid for the whole run.
constexpr const char* kOrchestrator = "execution::orchestrator::orchestrator";
}

// ExecutionStatsEvent and ExecutionCompleteEvent below both wrap this record, so a field added
// here changes both payloads. Outcome is used twice: the reference for run_outcome registers it if
// it is new, and the one for slot_outcomes yields the same identity. Maps have text keys, so
// slot_outcomes describes an object such as {"A": "pass", "B": "fail"}. The u64 counters here,
// like the durations and timeouts in the job records, become plain TypeScript numbers, which hold
// every integer exactly only up to 2^53; larger values can be rounded in the front end.
ZR_DESCRIBE(ExecutionStats, kOrchestrator, "ExecutionStats", "ExecutionStats", ZR_NODOC,
            return record({
                req("total_jobs", u64()),
                req("completed_jobs", u64()),
                req("failed_jobs", u64()),
                req("running_jobs", u64()),
                req("queued_jobs", u64()),
                req("workers_busy", u64()),
                req("workers_total", u64()),
                nullable("run_outcome", c.reference(Outcome())),
                nullable("run_dir", text()),
                nullable("run_id", text()),
                req("slot_outcomes", map(c.reference(Outcome()))),
                req("slot_run_ids", map(text())),
                nullable("start_time", text()),
                nullable("end_time", text()),
            });)
ZR_DESCRIBE(ExecutionPlan, kOrchestrator, "ExecutionPlan", "ExecutionPlan", ZR_NODOC,
            return record({
                req("phases", list(c.reference(PlannedPhase()))),
                req("plugs_all", list(c.reference(PlannedPlug()))),
                req("plugs_each", list(c.reference(PlannedPlug()))),
                req("slots", list(text())),
                req("total_expected_jobs", u32()),
            });)
ZR_DESCRIBE(PlannedPhase, kOrchestrator, "PlannedPhase", "PlannedPhase", ZR_NODOC,
            return record({
                req("phase_key", text()),
                req("phase_name", text()),
                req("stage_scope", c.reference(StageScope())),
            });)
ZR_DESCRIBE(PlannedPlug, kOrchestrator, "PlannedPlug", "PlannedPlug", ZR_NODOC,
            return record({req("plug_key", text()), req("plug_name", text()), req("scope", text())});)
ZR_DESCRIBE(JobProgress, kOrchestrator, "JobProgress", "JobProgress", ZR_NODOC,
            return record({
                req("job_id", text()),
                nullable("slot_id", text()),
                req("phase_key", text()),
                req("phase_name", text()),
                req("stage_scope", c.reference(StageScope())),
                req("status", c.reference(JobStatus())),
                nullable("worker_id", u64()),
                nullable("started_at", text()),
                nullable("timeout_ms", u64()),
                nullable("outcome", c.reference(Outcome())),
                req("retry_count", u64()),
                nullable("error", text()),
            });)
ZR_DESCRIBE(JobCompleteEvent, kOrchestrator, "JobCompleteEvent", "JobCompleteEvent", ZR_NODOC,
            return record({
                req("job_id", text()),
                nullable("slot_id", text()),
                req("phase_key", text()),
                req("phase_name", text()),
                req("stage_scope", c.reference(StageScope())),
                req("outcome", c.reference(Outcome())),
                req("action", text()),
                nullable("next_action", text()),
                req("measurements", list(c.reference(Measurement()))),
                req("attachments", list(text())),
                req("logs", list(c.reference(LogEntry()))),
                nullable("resource_metrics", c.reference(ResourceMetrics())),
                req("retry_count", u64()),
                req("retry_limit", u64()),
                req("started_at", text()),
                req("completed_at", text()),
                req("duration_ms", u64()),
                req("worker_id", u64()),
                nullable("error", text()),
            });)
ZR_DESCRIBE(JobProgressEvent, kOrchestrator, "JobProgressEvent", "JobProgressEvent", ZR_NODOC,
            return wrapper(c.reference(JobProgress()));)
ZR_DESCRIBE(JobCompleteEventWrapper, kOrchestrator, "JobCompleteEventWrapper", "JobCompleteEventWrapper", ZR_NODOC,
            return wrapper(c.reference(JobCompleteEvent()));)
ZR_DESCRIBE(ExecutionPlanEvent, kOrchestrator, "ExecutionPlanEvent", "ExecutionPlanEvent", ZR_NODOC,
            return wrapper(c.reference(ExecutionPlan()));)
ZR_DESCRIBE(ExecutionStatsEvent, kOrchestrator, "ExecutionStatsEvent", "ExecutionStatsEvent", ZR_NODOC,
            return wrapper(c.reference(ExecutionStats()));)
ZR_DESCRIBE(ExecutionCompleteEvent, kOrchestrator, "ExecutionCompleteEvent", "ExecutionCompleteEvent", ZR_NODOC,
            return wrapper(c.reference(ExecutionStats()));)
ZR_DESCRIBE(OrchestratorExecutionProgressEvent, kOrchestrator, "OrchestratorExecutionProgressEvent",
            "OrchestratorExecutionProgressEvent", ZR_NODOC,
            return record({req("execution_id", text()), untyped("stats")});)

namespace {
// Gives the run-control events identities apart from the orchestrator's: ExecutionProgressEvent is
// hashed as execution::commands::ExecutionProgressEvent. The module goes into the hash only, while
// the exported name is a separate argument and the sole key that find_name() takes. A different
// module is therefore not enough to keep two types apart there: a type added under this path also
// needs an exported name that no other description uses, as OrchestratorExecutionProgressEvent and
// ExecutionProgressEvent show.
constexpr const char* kRunControl = "execution::commands";
}

// UnitInputRequestEvent and UnitInputAutoEvent share execution_id, slot_id and a nullable
// unit_config. The automatic one adds the resolved values, of which serial_number and part_number
// are required and the others may be null. Text given to ZR_DOC is part of the exported
// definition, so it should be worded for front-end readers. The untyped("stats") fields further
// down have no datatype: a progress payload with execution_id, status and stats is exported with
// the first two only. Front-end code then sees no declared stats field, though the JSON carries
// it; giving it a datatype would add it to the bindings.
ZR_DESCRIBE(UnitInputRequestEvent, kRunControl, "UnitInputRequestEvent", "UnitInputRequestEvent", ZR_NODOC,
            return record({
                req("execution_id", text()),
                req("slot_id", text()),
                nullable("unit_config", c.reference(UnitConfig())),
            });)
ZR_DESCRIBE(UnitInputAutoEvent, kRunControl, "UnitInputAutoEvent", "UnitInputAutoEvent",
            ZR_DOC("Emitted when unit identification is automatically resolved via auto_identify.",
                   "The frontend uses this to mark unit input as complete without showing the form."),
            return record({
                req("execution_id", text()),
                req("slot_id", text()),
                nullable("unit_config", c.reference(UnitConfig())),
                req("serial_number", text()),
                req("part_number", text()),
                nullable("revision_number", text()),
                nullable("batch_number", text()),
                nullable("sub_units", map(text())),
            });)
ZR_DESCRIBE(InitializationStatus, kRunControl, "InitializationStatus", "InitializationStatus", ZR_NODOC,
            return string_enum({"initializing", "ready", "failed"});)
ZR_DESCRIBE(InitializationStatusEvent, kRunControl, "InitializationStatusEvent", "InitializationStatusEvent",
            ZR_NODOC,
            return record({
                req("execution_id", text()),
                req("status", c.reference(InitializationStatus())),
                nullable("error", text()),
            });)
ZR_DESCRIBE(ExecutionProgressEvent, kRunControl, "ExecutionProgressEvent", "ExecutionProgressEvent", ZR_NODOC,
            return record({req("execution_id", text()), req("status", text()), untyped("stats")});)
ZR_DESCRIBE(ExecutionCompleteEventPayload, kRunControl, "ExecutionCompleteEventPayload",
            "ExecutionCompleteEventPayload", ZR_NODOC,
            return record({
                req("execution_id", text()),
                req("status", text()),
                untyped("stats"),
                nullable("error", text()),
            });)
ZR_DESCRIBE(OrchestratorCleanupCompleteEvent, kRunControl, "OrchestratorCleanupCompleteEvent",
            "OrchestratorCleanupCompleteEvent", ZR_NODOC, return record({req("execution_id", text())});)
ZR_DESCRIBE(OrchestratorTeardownCompleteEvent, kRunControl, "OrchestratorTeardownCompleteEvent",
            "OrchestratorTeardownCompleteEvent", ZR_NODOC, return record({req("execution_id", text())});)

namespace {
// Shared by the operator-prompt descriptions from UiConfig to UiRequestEvent. UiResponseValue, the
// last one, passes features::operator_ui::commands instead, so an edit here leaves its identity as
// it is. The text is not the C++ namespace, which is features::operator_ui without the final part;
// renaming that namespace does not call for a change here. The unnamed namespace keeps the
// constant local to this source file.
constexpr const char* kOperatorUi = "features::operator_ui::types";
}

// Registering UiConfig walks the whole prompt tree: UiComponent, then in field order
// ComponentType, UiOption, ComponentValue, TextSize, TextColor and FontFamily. ComponentValue
// serves both default_value and value but is stored once. Being untagged, it appears in JSON as
// the bare value without a member name: 2.5 is a Number, "on" a String, ["a", "b"] an Array. Its
// members can be told apart only because their JSON types differ, so a second text or number
// member would be ambiguous. A component kind left out of ComponentType's list is missing from the
// exported type too.
ZR_DESCRIBE(UiConfig, kOperatorUi, "UiConfig", "UiConfig", ZR_DOC("UI configuration for a phase"),
            return record({
                req("components", list(c.reference(UiComponent()))),
                opt_null("requires_input", boolean(),
                         {"Override whether this UI requires user input (shows Continue button).",
                          "If not set, auto-detected from component types."}),
            });)
ZR_DESCRIBE(UiComponent, kOperatorUi, "UiComponent", "UiComponent", ZR_DOC("Individual UI component"),
            return record({
                req("key", text()),
                opt_null("label", text()),
                req("type", c.reference(ComponentType())),
                req("is_input", boolean()),
                opt_null("description", text()),
                req("required", boolean()),
                opt_null("placeholder", text()),
                opt_null("options", list(c.reference(UiOption()))),
                opt_null("columns", u32()),
                opt_null("width", text()),
                opt_null("height", text()),
                opt_null("aspect", text()),
                opt_null("fit", text()),
                opt_null("default_value", c.reference(ComponentValue())),
                opt_null("value", c.reference(ComponentValue())),
                opt_null("min", f64()),
                opt_null("max", f64()),
                opt_null("step", f64()),
                opt_null("bind", text()),
                opt_null("min_length", u32()),
                opt_null("max_length", u32()),
                opt_null("pattern", text()),
                opt_null("rows", u32()),
                opt_null("prefix", text()),
                opt_null("suffix", text()),
                req("trim", boolean()),
                opt_null("size", c.reference(TextSize())),
                opt_null("color", c.reference(TextColor())),
                opt_null("font", c.reference(FontFamily())),
            });)
ZR_DESCRIBE(ComponentType, kOperatorUi, "ComponentType", "ComponentType",
            ZR_DOC("Type of UI component", "Keep in sync with the front end's list of component kinds"),
            return string_enum({"text_input", "number_input", "switch", "textarea", "radio", "select",
                                "multiselect", "checklist", "slider", "image_choice", "image_checklist", "text",
                                "image", "progress", "artificial_horizon"});)
ZR_DESCRIBE(UiOption, kOperatorUi, "UiOption", "UiOption", ZR_DOC("Option for select, radio, or button components"),
            return record({req("label", text()), req("value", text()), nullable("image", text())});)
ZR_DESCRIBE(ComponentValue, kOperatorUi, "ComponentValue", "ComponentValue", ZR_DOC("Value type for UI components"),
            return untagged({
                member("Boolean", boolean()),
                member("Number", f64()),
                member("String", text()),
                member("Array", list(text())),
            });)
ZR_DESCRIBE(UiRequestData, kOperatorUi, "UiRequestData", "UiRequestData", ZR_DOC("UI request data sent to frontend"),
            return record({
                req("request_id", text()),
                req("job_id", text()),
                req("pipe_path", text()),
                req("config", c.reference(UiConfig())),
                req("phase_key", text()),
                nullable("slot_id", text()),
            });)
ZR_DESCRIBE(UiRequestEvent, kOperatorUi, "UiRequestEvent", "UiRequestEvent", ZR_NODOC,
            return wrapper(c.reference(UiRequestData()));)

ZR_DESCRIBE(UiResponseValue, "features::operator_ui::commands", "UiResponseValue", "UiResponseValue", ZR_NODOC,
            return record({
                opt_null("string_val", text()),
                opt_null("number_val", f64()),
                opt_null("bool_val", boolean()),
            });)

}  // namespace zr::contract::types
