// The procedure model's exported types: procedure, execution settings, units,
// plugs and phases, then measurements and operator-interface components.
// Keys the procedure JSON writer leaves out when empty or at their default
// (`setup`, `teardown`, `measurements`, `depends_on`, `enabled`, `slots`,
// `auto_identify`, a plug's `description`) are exported as optional.
#include "contract/describe.h"
#include "contract/types.h"

namespace zr::contract::types {

namespace {
// Shared by every ZR_DESCRIBE below as its second argument, so all types in this group carry the
// same string and a change here reaches each of them. The third and fourth arguments are both
// names, and they agree except for three types: ProcedureUiConfig is given as "UIConfig",
// ProcedureComponentValue as "ComponentValue" and ProcedureUiComponent as "UIComponent". Keep both
// spellings when editing one of those, because the C++ identifier matches only the fourth
// argument.
constexpr const char* kSchema = "procedure::schema";
}

// The enum strings are exact and case-sensitive, and the spelling differs between types: "setup"
// here, "SetupAll" in StageScope, "PASS" in ValidatorOutcome. Types below name one another through
// references instead of repeating a shape, so an edit to AxisSpec covers both MultiDimensionalSpec
// and MeasurementSpec. A reference may come before the description it points to, as
// ProcedureDefinition does with ExecutionConfig, so the order of entries is free. In the records,
// a key goes from req to opt or opt_null only when a reader must cope without it; opt_null is used
// for values that may also be null.
ZR_DESCRIBE(PhaseStage, kSchema, "PhaseStage", "PhaseStage", ZR_NODOC,
            return string_enum({"setup", "main", "teardown"});)
ZR_DESCRIBE(Scope, kSchema, "Scope", "Scope", ZR_NODOC, return string_enum({"all", "each"});)
ZR_DESCRIBE(FirstFailureAction, kSchema, "FirstFailureAction", "FirstFailureAction", ZR_NODOC,
            return string_enum({"stop", "continue"});)
ZR_DESCRIBE(ExecutionStrategy, kSchema, "ExecutionStrategy", "ExecutionStrategy", ZR_NODOC,
            return string_enum({"phase_first", "slot_first"});)
ZR_DESCRIBE(StageScope, kSchema, "StageScope", "StageScope", ZR_NODOC,
            return string_enum({"SetupAll", "SetupEach", "Main", "TeardownEach", "TeardownAll"});)

ZR_DESCRIBE(ProcedureDefinition, kSchema, "ProcedureDefinition", "ProcedureDefinition", ZR_NODOC,
            return record({
                opt_null("id", text()),
                req("name", text()),
                req("version", text()),
                opt("description", text()),
                opt_null("execution", c.reference(ExecutionConfig())),
                opt_null("unit", c.reference(UnitConfig())),
                opt("plugs", list(c.reference(PlugDefinition()))),
                opt("setup", list(c.reference(PhaseDefinition()))),
                opt("main", list(c.reference(PhaseDefinition()))),
                opt("teardown", list(c.reference(PhaseDefinition()))),
            });)

ZR_DESCRIBE(SlotConfig, kSchema, "SlotConfig", "SlotConfig", ZR_NODOC,
            return record({req("key", text()), req("name", text())});)

ZR_DESCRIBE(UnitFieldConfig, kSchema, "UnitFieldConfig", "UnitFieldConfig", ZR_NODOC,
            return record({
                opt_null("default_value", text(), {"Default value pre-filled in the input field"}),
                opt_null("placeholder", text(), {"Placeholder text shown in the input field"}),
                opt_null("min_length", u64(), {"Minimum length for the field value"}),
                opt_null("max_length", u64(), {"Maximum length for the field value"}),
                opt_null("pattern", text(), {"Regex pattern for validation"}),
            });)

ZR_DESCRIBE(SubUnitItemConfig, kSchema, "SubUnitItemConfig", "SubUnitItemConfig",
            ZR_DOC("Configuration for a specific sub-unit with custom label and constraints"),
            return record({
                req("label", text(), {"Display label for this sub-unit (e.g., \"Battery\", \"Motor\")"}),
                opt_null("key", text(),
                         {"Internal key for this sub-unit (e.g., \"battery\", \"motor\")",
                          "Used for binding, reports, and internal storage",
                          "If not provided, auto-generated from label (lowercase, sanitized)"}),
                opt_null("serial_number", c.reference(UnitFieldConfig()),
                         {"Optional serial number constraints for this specific sub-unit"}),
            });)

ZR_DESCRIBE(SubUnitsConfig, kSchema, "SubUnitsConfig", "SubUnitsConfig",
            ZR_DOC("Configuration for sub-units collection (transparent wrapper for direct array serialization)"),
            return alias(list(c.reference(SubUnitItemConfig())));)

ZR_DESCRIBE(UnitConfig, kSchema, "UnitConfig", "UnitConfig", ZR_NODOC,
            return record({
                opt("auto_identify", boolean(),
                    {"When true, automatically submit unit identification using default_value fields.",
                     "Requires serial_number.default_value and part_number.default_value to be set."}),
                opt_null("serial_number", c.reference(UnitFieldConfig()), {"Serial number field configuration"}),
                opt_null("part_number", c.reference(UnitFieldConfig()), {"Part number field configuration"}),
                opt_null("revision_number", c.reference(UnitFieldConfig()),
                         {"Revision number field configuration (optional)"}),
                opt_null("batch_number", c.reference(UnitFieldConfig()),
                         {"Batch number field configuration (optional)"}),
                opt_null("sub_units", c.reference(SubUnitsConfig()), {"Sub-units configuration (optional)"}),
            });)

ZR_DESCRIBE(ExecutionConfig, kSchema, "ExecutionConfig", "ExecutionConfig", ZR_NODOC,
            return record({
                opt("strategy", c.reference(ExecutionStrategy())),
                opt("workers", u64()),
                opt("on_first_failure", c.reference(FirstFailureAction())),
                opt("slots", list(c.reference(SlotConfig()))),
            });)

ZR_DESCRIBE(RetryConfig, kSchema, "RetryConfig", "RetryConfig", ZR_NODOC,
            return record({req("limit", u64()), opt_null("delay", u64())});)

ZR_DESCRIBE(PhaseNextAction, kSchema, "PhaseNextAction", "PhaseNextAction", ZR_NODOC,
            return string_enum({"continue", "stop", "retry"});)

ZR_DESCRIBE(ThenConfig, kSchema, "ThenConfig", "ThenConfig", ZR_NODOC,
            return record({
                opt_null("pass", c.reference(PhaseNextAction())),
                opt_null("fail", c.reference(PhaseNextAction())),
                opt_null("error", c.reference(PhaseNextAction())),
                opt_null("timeout", c.reference(PhaseNextAction())),
            });)

ZR_DESCRIBE(PlugDefinition, kSchema, "PlugDefinition", "PlugDefinition", ZR_NODOC,
            return record({
                req("key", text()),
                req("name", text()),
                req("scope", c.reference(Scope())),
                req("python", c.reference(PythonSpec())),
                opt("description", text()),
            });)

ZR_DESCRIBE(PythonSpec, kSchema, "PythonSpec", "PythonSpec",
            ZR_DOC("Python specification: \"path/to/file:callable_name\" or \"path.to.file:callable_name\"", "",
                   "Examples:", "- \"phases/test_voltage\" \u2192 phases/test_voltage.py::test_voltage()",
                   "- \"phases.calibration:setup\" \u2192 phases/calibration.py::setup()",
                   "- \"plugs.python.ethercat:EtherCATManager\" \u2192 plugs/python/ethercat.py::EtherCATManager"),
            return alias(text());)

ZR_DESCRIBE(ExecutableConfig, kSchema, "ExecutableConfig", "ExecutableConfig", ZR_NODOC,
            return record({
                req("command", text()),
                opt_null("shell", text()),
                opt_null("working_directory", text()),
            });)

ZR_DESCRIBE(PhaseDefinition, kSchema, "PhaseDefinition", "PhaseDefinition", ZR_NODOC,
            return record({
                req("key", text()),
                req("name", text()),
                opt_null("scope", c.reference(Scope())),
                opt_null("python", c.reference(PythonSpec())),
                opt_null("executable", c.reference(ExecutableConfig())),
                opt_null("description", text()),
                opt("measurements", list(c.reference(MeasurementSpec()))),
                opt_null("ui", c.reference(ProcedureUiConfig())),
                opt("enabled", boolean()),
                opt_null("result", text()),
                opt("depends_on", list(text())),
                opt_null("timeout", u64()),
                opt_null("retry", c.reference(RetryConfig())),
                opt_null("then", c.reference(ThenConfig())),
            });)

ZR_DESCRIBE(TextSize, kSchema, "TextSize", "TextSize", ZR_NODOC,
            return string_enum({"xs", "sm", "base", "lg", "xl", "2xl", "3xl", "4xl"});)
ZR_DESCRIBE(TextColor, kSchema, "TextColor", "TextColor", ZR_NODOC,
            return string_enum({"default", "zinc", "red", "orange", "yellow", "green", "lime", "sky", "blue",
                                "violet", "purple", "pink"});)
ZR_DESCRIBE(FontFamily, kSchema, "FontFamily", "FontFamily", ZR_NODOC,
            return string_enum({"default", "monospace"});)
ZR_DESCRIBE(ValidatorOutcome, kSchema, "ValidatorOutcome", "ValidatorOutcome", ZR_NODOC,
            return string_enum({"PASS", "FAIL", "UNSET"});)

ZR_DESCRIBE(ValidatorExpectedValue, kSchema, "ValidatorExpectedValue", "ValidatorExpectedValue", ZR_NODOC,
            return untagged({
                member("Null", null()),
                member("Boolean", boolean()),
                member("Number", f64()),
                member("String", text()),
                member("NumberArray", list(f64())),
                member("StringArray", list(text())),
                skipped_member("MixedArray"),
                skipped_member("Object"),
            });)

ZR_DESCRIBE(ValidatorSpec, kSchema, "ValidatorSpec", "ValidatorSpec", ZR_NODOC,
            return record({
                opt_null("outcome", c.reference(ValidatorOutcome())),
                opt_null("operator", text()),
                opt_null("expected_value", c.reference(ValidatorExpectedValue())),
                opt_null("expression", text()),
            });)

ZR_DESCRIBE(AggregationValue, kSchema, "AggregationValue", "AggregationValue", ZR_NODOC,
            return untagged({
                member("Number", f64()),
                member("String", text()),
                member("Boolean", boolean()),
                skipped_member("Object"),
            });)

ZR_DESCRIBE(AggregationSpec, kSchema, "AggregationSpec", "AggregationSpec", ZR_NODOC,
            return record({
                req("type", text()),
                opt_null("outcome", c.reference(ValidatorOutcome())),
                opt_null("value", c.reference(AggregationValue())),
                opt_null("unit", text()),
                opt_null("validators", list(c.reference(ValidatorSpec()))),
            });)

ZR_DESCRIBE(AxisData, kSchema, "AxisData", "AxisData", ZR_NODOC,
            return untagged({member("Numeric", list(f64())), member("String", list(text()))});)

ZR_DESCRIBE(AxisSpec, kSchema, "AxisSpec", "AxisSpec", ZR_NODOC,
            return record({
                opt_null("data", c.reference(AxisData())),
                opt_null("unit", text()),
                opt_null("legend", text()),
                opt_null("key", text()),
                opt_null("aggregations", list(c.reference(AggregationSpec()))),
                opt_null("validators", list(c.reference(ValidatorSpec()))),
                opt_null("description", text()),
            });)

ZR_DESCRIBE(MultiDimensionalSpec, kSchema, "MultiDimensionalSpec", "MultiDimensionalSpec", ZR_NODOC,
            return record({
                req("x_axis", c.reference(AxisSpec())),
                req("y_axis", list(c.reference(AxisSpec()))),
                opt_null("title", text()),
            });)

ZR_DESCRIBE(MeasurementSpec, kSchema, "MeasurementSpec", "MeasurementSpec", ZR_NODOC,
            return record({
                req("key", text()),
                req("name", text()),
                opt_null("unit", text()),
                opt_null("validators", list(c.reference(ValidatorSpec()))),
                opt_null("aggregations", list(c.reference(AggregationSpec()))),
                opt_null("description", text()),
                opt_null("title", text()),
                opt_null("x_axis", c.reference(AxisSpec())),
                opt_null("y_axis", list(c.reference(AxisSpec()))),
            });)

ZR_DESCRIBE(ProcedureUiConfig, kSchema, "UIConfig", "ProcedureUiConfig", ZR_NODOC,
            return record({
                opt_null("components", list(c.reference(ProcedureUiComponent()))),
                opt_null("requires_input", boolean(),
                         {"Override whether this UI requires user input (shows Continue button).",
                          "If not set, auto-detected from component types."}),
            });)

ZR_DESCRIBE(ProcedureComponentValue, kSchema, "ComponentValue", "ProcedureComponentValue", ZR_NODOC,
            return untagged({
                member("Boolean", boolean()),
                member("Number", f64()),
                member("String", text()),
                member("Array", list(text())),
            });)

ZR_DESCRIBE(UIComponentType, kSchema, "UIComponentType", "UIComponentType", ZR_NODOC,
            return string_enum({"text_input", "number_input", "switch", "textarea", "radio", "select",
                                "multiselect", "checklist", "slider", "image_choice", "image_checklist", "text",
                                "image", "progress", "artificial_horizon"});)

ZR_DESCRIBE(ProcedureUiComponent, kSchema, "UIComponent", "ProcedureUiComponent", ZR_NODOC,
            return record({
                req("type", c.reference(UIComponentType())),
                req("key", text()),
                opt_null("label", text()),
                opt_null("description", text()),
                opt_null("placeholder", text()),
                opt("required", boolean()),
                opt_null("bind", text()),
                opt_null("default_value", c.reference(ProcedureComponentValue())),
                opt_null("min_length", u32()),
                opt_null("max_length", u32()),
                opt_null("pattern", text()),
                opt_null("prefix", text()),
                opt_null("suffix", text()),
                opt("trim", boolean()),
                opt_null("rows", u32()),
                opt_null("min", f64()),
                opt_null("max", f64()),
                opt_null("step", f64()),
                opt_null("options", list(c.reference(SelectOption()))),
                opt_null("columns", u32()),
                opt_null("width", text()),
                opt_null("height", text()),
                opt_null("aspect", text()),
                opt_null("fit", text()),
                opt_null("size", c.reference(TextSize())),
                opt_null("color", c.reference(TextColor())),
                opt_null("font", c.reference(FontFamily())),
            });)

ZR_DESCRIBE(SelectOption, kSchema, "SelectOption", "SelectOption", ZR_NODOC,
            return record({req("value", text()), req("label", text()), opt_null("image", text())});)

}  // namespace zr::contract::types
