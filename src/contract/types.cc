/*
 * Maps the accessors declared in contract/types.h to the descriptions of the C++ records and
 * enumerations they stand for. An accessor keeps no data of its own: it calls described<T>(),
 * which passes a null const T* to describe() so that argument-dependent lookup picks the overload
 * declared beside T, and the reference that comes back is handed on unchanged. The overload is
 * chosen at compile time and must be visible here together with T, hence the long list of record
 * headers. Calling an accessor registers nothing; a type enters a TypeCollection only when the
 * result is passed to reference() or register_type().
 */
#include "contract/types.h"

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
#include "execution/job/job_status.h"
#include "execution/job/outcome.h"
#include "execution/job/resource_metrics.h"
#include "execution/log/log_entry.h"
#include "execution/types/unit_info.h"
#include "features/operator_ui/types.h"
#include "measurements/measurement.h"
#include "procedure/commands/commands.h"
#include "procedure/error/command_error.h"
#include "procedure/schema/component.h"
#include "procedure/schema/execution.h"
#include "procedure/schema/measurement.h"
#include "procedure/schema/phase.h"
#include "procedure/schema/phase_actions.h"
#include "procedure/schema/plug.h"
#include "procedure/schema/procedure.h"
#include "procedure/schema/python_spec.h"
#include "procedure/schema/scope.h"
#include "procedure/schema/ui.h"
#include "procedure/schema/unit.h"
#include "procedure/schema/validator.h"
#include "python/commands.h"
#include "python/venv.h"
#include "reports/report.h"
#include "validation/types.h"

namespace zr::contract::types {

// The template argument has to stay qualified. Inside this namespace the bare name PhaseStage is
// the accessor function, so described<PhaseStage>() would not name a type. The qualifier procedure
// is looked up outwards from zr::contract::types, so a namespace of that name added further in
// would be found first and hide the intended one.
const TypeDesc& PhaseStage() { return described<procedure::schema::PhaseStage>(); }
const TypeDesc& Scope() { return described<procedure::schema::Scope>(); }
const TypeDesc& FirstFailureAction() { return described<procedure::schema::FirstFailureAction>(); }
const TypeDesc& ExecutionStrategy() { return described<procedure::schema::ExecutionStrategy>(); }
// The shapes of PlannedPhase, JobProgress and JobCompleteEvent in types_app.cc all refer to this
// description for their stage_scope field, so a change to its values shows up in the plan and in
// both job records.
const TypeDesc& StageScope() { return described<procedure::schema::StageScope>(); }
const TypeDesc& ProcedureDefinition() { return described<procedure::schema::ProcedureDefinition>(); }
const TypeDesc& SlotConfig() { return described<procedure::schema::SlotConfig>(); }
const TypeDesc& UnitFieldConfig() { return described<procedure::schema::UnitFieldConfig>(); }
const TypeDesc& SubUnitItemConfig() { return described<procedure::schema::SubUnitItemConfig>(); }
const TypeDesc& SubUnitsConfig() { return described<procedure::schema::SubUnitsConfig>(); }
// Referenced by UnitInputRequestEvent and UnitInputAutoEvent, so the unit part of the procedure
// schema is exported along with those run events even if nothing else asks for it.
const TypeDesc& UnitConfig() { return described<procedure::schema::UnitConfig>(); }
const TypeDesc& ExecutionConfig() { return described<procedure::schema::ExecutionConfig>(); }
const TypeDesc& RetryConfig() { return described<procedure::schema::RetryConfig>(); }
const TypeDesc& PhaseNextAction() { return described<procedure::schema::PhaseNextAction>(); }
const TypeDesc& ThenConfig() { return described<procedure::schema::ThenConfig>(); }
const TypeDesc& PlugDefinition() { return described<procedure::schema::PlugDefinition>(); }
const TypeDesc& PythonSpec() { return described<procedure::schema::PythonSpec>(); }
const TypeDesc& ExecutableConfig() { return described<procedure::schema::ExecutableConfig>(); }
const TypeDesc& PhaseDefinition() { return described<procedure::schema::PhaseDefinition>(); }
// Although it belongs to the procedure schema, the operator prompt's UiComponent uses it too,
// together with TextColor and FontFamily, for its size, color and font fields. Changing one of the
// three changes the prompt payload's exported type as well.
const TypeDesc& TextSize() { return described<procedure::schema::TextSize>(); }
const TypeDesc& TextColor() { return described<procedure::schema::TextColor>(); }
const TypeDesc& FontFamily() { return described<procedure::schema::FontFamily>(); }
const TypeDesc& ValidatorOutcome() { return described<procedure::schema::ValidatorOutcome>(); }
const TypeDesc& ValidatorExpectedValue() { return described<procedure::schema::ValidatorExpectedValue>(); }
// A Measurement carries lists of ValidatorSpec and AggregationSpec, and a multi-dimensional
// MeasurementValue refers to MultiDimensionalSpec. These schema types therefore describe recorded
// results as well as the procedure that asked for them.
const TypeDesc& ValidatorSpec() { return described<procedure::schema::ValidatorSpec>(); }
const TypeDesc& AggregationValue() { return described<procedure::schema::AggregationValue>(); }
const TypeDesc& AggregationSpec() { return described<procedure::schema::AggregationSpec>(); }
const TypeDesc& AxisData() { return described<procedure::schema::AxisData>(); }
const TypeDesc& AxisSpec() { return described<procedure::schema::AxisSpec>(); }
const TypeDesc& MultiDimensionalSpec() { return described<procedure::schema::MultiDimensionalSpec>(); }
const TypeDesc& MeasurementSpec() { return described<procedure::schema::MeasurementSpec>(); }
// The accessor's name differs from the C++ type, which is schema::UIConfig. UiConfig() further
// down describes the operator prompt's record; without the prefix the two accessors would differ
// only in letter case.
const TypeDesc& ProcedureUiConfig() { return described<procedure::schema::UIConfig>(); }
// Both schema and features::operator_ui have a ComponentValue. Two functions of that name without
// parameters would be a redefinition in this namespace, so the schema one carries a prefix and the
// plain name goes to the operator prompt.
const TypeDesc& ProcedureComponentValue() { return described<procedure::schema::ComponentValue>(); }
const TypeDesc& UIComponentType() { return described<procedure::schema::UIComponentType>(); }
const TypeDesc& ProcedureUiComponent() { return described<procedure::schema::UIComponent>(); }
const TypeDesc& SelectOption() { return described<procedure::schema::SelectOption>(); }
const TypeDesc& LoadProcedureResponse() { return described<procedure::commands::LoadProcedureResponse>(); }
const TypeDesc& CommandError() { return described<procedure::error::CommandError>(); }
const TypeDesc& ErrorCode() { return described<procedure::error::ErrorCode>(); }
// The C++ namespace chosen here does not enter the type's identity. That comes from the module
// path in the description: types_app.cc gives validation::types, so the hashed text is
// validation::types::ValidationResult. Moving the C++ type needs an edit on this line but leaves
// the identity alone as long as the module text stays.
const TypeDesc& ValidationResult() { return described<validation::ValidationResult>(); }
const TypeDesc& ValidationDiagnostic() { return described<validation::ValidationDiagnostic>(); }
const TypeDesc& RelatedDiagnosticInfo() { return described<validation::RelatedDiagnosticInfo>(); }
const TypeDesc& DiagnosticSeverity() { return described<validation::DiagnosticSeverity>(); }
const TypeDesc& EditorSettings() { return described<editor::commands::EditorSettings>(); }
// This event and YamlFileDeletedEvent are both described as wrappers around a text. They remain
// two types because the declared name is part of the hash, not the shape.
const TypeDesc& YamlFileChangedEvent() { return described<editor::commands::YamlFileChangedEvent>(); }
const TypeDesc& YamlFileDeletedEvent() { return described<editor::commands::YamlFileDeletedEvent>(); }
const TypeDesc& PythonState() { return described<python::venv::PythonState>(); }
const TypeDesc& VenvPackage() { return described<python::venv::VenvPackage>(); }
const TypeDesc& PythonInstallOutputEvent() { return described<python::venv::PythonInstallOutputEvent>(); }
const TypeDesc& PythonCallable() { return described<python::commands::PythonCallable>(); }
const TypeDesc& PythonFileResult() { return described<python::commands::PythonFileResult>(); }
const TypeDesc& PythonEditorContext() { return described<python::commands::PythonEditorContext>(); }
const TypeDesc& Measurement() { return described<measurements::Measurement>(); }
// Described as externally tagged: the member's name goes with its value, as in {"Numeric": 3.3}.
// Array and Object hold any JSON, so their element types are not checked in the front end's
// bindings. Contrast ComponentValue(), which is untagged.
const TypeDesc& MeasurementValue() { return described<measurements::MeasurementValue>(); }
const TypeDesc& DashboardInfo() { return described<reports::DashboardInfo>(); }
const TypeDesc& Outcome() { return described<execution::job::Outcome>(); }
const TypeDesc& JobStatus() { return described<execution::job::JobStatus>(); }
const TypeDesc& ResourceMetrics() { return described<execution::job::ResourceMetrics>(); }
const TypeDesc& LogEntry() { return described<execution::log::LogEntry>(); }
const TypeDesc& UnitInfo() { return described<execution::types::UnitInfo>(); }
const TypeDesc& PlugLogEvent() { return described<execution::events::PlugLogEvent>(); }
const TypeDesc& PlugStatusUpdateEvent() { return described<execution::events::PlugStatusUpdateEvent>(); }
const TypeDesc& PlugScope() { return described<execution::events::PlugScope>(); }
const TypeDesc& PlugStage() { return described<execution::events::PlugStage>(); }
const TypeDesc& PlugStatusValue() { return described<execution::events::PlugStatusValue>(); }
const TypeDesc& UiUpdateEvent() { return described<execution::events::UiUpdateEvent>(); }
const TypeDesc& ExecutionStats() { return described<execution::events::ExecutionStats>(); }
const TypeDesc& ExecutionPlan() { return described<execution::events::ExecutionPlan>(); }
const TypeDesc& PlannedPhase() { return described<execution::events::PlannedPhase>(); }
const TypeDesc& PlannedPlug() { return described<execution::events::PlannedPlug>(); }
const TypeDesc& JobProgress() { return described<execution::events::JobProgress>(); }
const TypeDesc& JobCompleteEvent() { return described<execution::events::JobCompleteEvent>(); }
const TypeDesc& JobProgressEvent() { return described<execution::events::JobProgressEvent>(); }
// JobCompleteEvent is the record and this is the wrapper around it. The progress pair is named
// differently: there JobProgress is the record and JobProgressEvent the wrapper.
const TypeDesc& JobCompleteEventWrapper() { return described<execution::events::JobCompleteEventWrapper>(); }
const TypeDesc& ExecutionPlanEvent() { return described<execution::events::ExecutionPlanEvent>(); }
const TypeDesc& ExecutionStatsEvent() { return described<execution::events::ExecutionStatsEvent>(); }
const TypeDesc& ExecutionCompleteEvent() { return described<execution::events::ExecutionCompleteEvent>(); }
// Kept apart from ExecutionProgressEvent() below, which comes from execution::commands. The shape
// in types_app.cc has no status field here, while the other one has.
const TypeDesc& OrchestratorExecutionProgressEvent() {
  return described<execution::events::OrchestratorExecutionProgressEvent>();
}
const TypeDesc& UnitInputRequestEvent() { return described<execution::commands::UnitInputRequestEvent>(); }
const TypeDesc& UnitInputAutoEvent() { return described<execution::commands::UnitInputAutoEvent>(); }
const TypeDesc& InitializationStatus() { return described<execution::commands::InitializationStatus>(); }
const TypeDesc& InitializationStatusEvent() { return described<execution::commands::InitializationStatusEvent>(); }
const TypeDesc& ExecutionProgressEvent() { return described<execution::commands::ExecutionProgressEvent>(); }
const TypeDesc& ExecutionCompleteEventPayload() {
  return described<execution::commands::ExecutionCompleteEventPayload>();
}
const TypeDesc& OrchestratorCleanupCompleteEvent() {
  return described<execution::commands::OrchestratorCleanupCompleteEvent>();
}
const TypeDesc& OrchestratorTeardownCompleteEvent() {
  return described<execution::commands::OrchestratorTeardownCompleteEvent>();
}
const TypeDesc& UiConfig() { return described<features::operator_ui::UiConfig>(); }
const TypeDesc& UiComponent() { return described<features::operator_ui::UiComponent>(); }
const TypeDesc& ComponentType() { return described<features::operator_ui::ComponentType>(); }
const TypeDesc& UiOption() { return described<features::operator_ui::UiOption>(); }
// This is the operator prompt's value type; the procedure schema's type of the same C++ name is
// reached through ProcedureComponentValue().
const TypeDesc& ComponentValue() { return described<features::operator_ui::ComponentValue>(); }
const TypeDesc& UiRequestData() { return described<features::operator_ui::UiRequestData>(); }
const TypeDesc& UiRequestEvent() { return described<features::operator_ui::UiRequestEvent>(); }
const TypeDesc& UiResponseValue() { return described<features::operator_ui::UiResponseValue>(); }

}  // namespace zr::contract::types
