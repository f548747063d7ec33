// File: contract/types.h
//
// The exported types' descriptions by exported name, for code that names a
// type without its C++ record at hand (types::EditorSettings() is
// described<editor::commands::EditorSettings>()). Each description itself
// sits beside its record (contract/describe.h).
#pragma once

#include "contract/type_registry.h"

namespace zr::contract::types {

// The definition in types.cc picks the C++ type, so code that includes this header does not have
// to see the record headers. A new accessor needs a declaration here and a definition there; with
// the declaration alone, callers compile and then fail to link.
const TypeDesc& PhaseStage();
const TypeDesc& Scope();
const TypeDesc& FirstFailureAction();
const TypeDesc& ExecutionStrategy();
const TypeDesc& StageScope();
const TypeDesc& ProcedureDefinition();
const TypeDesc& SlotConfig();
const TypeDesc& UnitFieldConfig();
const TypeDesc& SubUnitItemConfig();
const TypeDesc& SubUnitsConfig();
const TypeDesc& UnitConfig();
const TypeDesc& ExecutionConfig();
const TypeDesc& RetryConfig();
const TypeDesc& PhaseNextAction();
const TypeDesc& ThenConfig();
const TypeDesc& PlugDefinition();
const TypeDesc& PythonSpec();
const TypeDesc& ExecutableConfig();
const TypeDesc& PhaseDefinition();
const TypeDesc& TextSize();
const TypeDesc& TextColor();
const TypeDesc& FontFamily();
const TypeDesc& ValidatorOutcome();
const TypeDesc& ValidatorExpectedValue();
const TypeDesc& ValidatorSpec();
const TypeDesc& AggregationValue();
const TypeDesc& AggregationSpec();
const TypeDesc& AxisData();
const TypeDesc& AxisSpec();
const TypeDesc& MultiDimensionalSpec();
const TypeDesc& MeasurementSpec();
// Describes the UI section of a procedure definition. For the configuration sent with an operator
// prompt use UiConfig(); both return the same C++ type, so the compiler will not notice a mix-up.
const TypeDesc& ProcedureUiConfig();
const TypeDesc& ProcedureComponentValue();
const TypeDesc& UIComponentType();
const TypeDesc& ProcedureUiComponent();
const TypeDesc& SelectOption();
const TypeDesc& LoadProcedureResponse();
const TypeDesc& CommandError();
const TypeDesc& ErrorCode();
const TypeDesc& ValidationResult();
const TypeDesc& ValidationDiagnostic();
const TypeDesc& RelatedDiagnosticInfo();
const TypeDesc& DiagnosticSeverity();
const TypeDesc& EditorSettings();
const TypeDesc& YamlFileChangedEvent();
const TypeDesc& YamlFileDeletedEvent();
const TypeDesc& PythonState();
const TypeDesc& VenvPackage();
const TypeDesc& PythonInstallOutputEvent();
const TypeDesc& PythonCallable();
const TypeDesc& PythonFileResult();
const TypeDesc& PythonEditorContext();
const TypeDesc& Measurement();
const TypeDesc& MeasurementValue();
const TypeDesc& DashboardInfo();
const TypeDesc& Outcome();
const TypeDesc& JobStatus();
const TypeDesc& ResourceMetrics();
const TypeDesc& LogEntry();
const TypeDesc& UnitInfo();
const TypeDesc& PlugLogEvent();
const TypeDesc& PlugStatusUpdateEvent();
const TypeDesc& PlugScope();
// Separate from PhaseStage(): the stages described for a plug are setup, teardown and manual.
const TypeDesc& PlugStage();
const TypeDesc& PlugStatusValue();
const TypeDesc& UiUpdateEvent();
const TypeDesc& ExecutionStats();
const TypeDesc& ExecutionPlan();
const TypeDesc& PlannedPhase();
const TypeDesc& PlannedPlug();
const TypeDesc& JobProgress();
// The completed job's record. Where the event itself is meant, use JobCompleteEventWrapper(),
// whose shape refers to this one; the two have different identities.
const TypeDesc& JobCompleteEvent();
const TypeDesc& JobProgressEvent();
const TypeDesc& JobCompleteEventWrapper();
const TypeDesc& ExecutionPlanEvent();
const TypeDesc& ExecutionStatsEvent();
// Wraps ExecutionStats, as ExecutionStatsEvent does. ExecutionCompleteEventPayload() is a
// different record, with an execution_id, a status and a nullable error.
const TypeDesc& ExecutionCompleteEvent();
const TypeDesc& OrchestratorExecutionProgressEvent();
const TypeDesc& UnitInputRequestEvent();
const TypeDesc& UnitInputAutoEvent();
const TypeDesc& InitializationStatus();
const TypeDesc& InitializationStatusEvent();
const TypeDesc& ExecutionProgressEvent();
const TypeDesc& ExecutionCompleteEventPayload();
const TypeDesc& OrchestratorCleanupCompleteEvent();
const TypeDesc& OrchestratorTeardownCompleteEvent();
const TypeDesc& UiConfig();
const TypeDesc& UiComponent();
const TypeDesc& ComponentType();
const TypeDesc& UiOption();
// An untagged value of an operator prompt: a boolean, a number, a text or a list of texts. The
// answer record UiResponseValue() instead has one field each for text, number and boolean, and
// none for a list.
const TypeDesc& ComponentValue();
const TypeDesc& UiRequestData();
const TypeDesc& UiRequestEvent();
const TypeDesc& UiResponseValue();

}  // namespace zr::contract::types
