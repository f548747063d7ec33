// File: features/operator_ui/types.h
//
// The operator-prompt records as jobs carry them and the front end receives
// them: UiConfig (a phase's form), UiComponent (one field or display
// element), UiOption, ComponentType, ComponentValue, and the prompt itself,
// UiRequestData inside the "ui-request-event" payload UiRequestEvent. Also
// the two values read back: UiResponseValue (one value of an operator's
// answer) and PythonPhaseResult (the verdict a Python phase returns).
//
// These are the run-time shapes, built from the procedure file's ui section
// by convert_ui_config (features/operator_ui/conversion.h) and never
// validated again. JSON: keys are the field names in declaration order, an
// absent optional field is left out (but UiRequestData's `slot_id` is
// written as null), non-finite numbers are written as null. Plain values;
// pure functions, safe on any thread.
//
// Example:
//   UiRequestEvent event{UiRequestData{request_id, job.id.to_string(), "", job.ui_config,
//                                      job.phase_key, job.slot_id}};
//   std::string payload = doc::write_json(event.to_json());
//   if (job.ui_config.needs_input()) wait_for_answer(request_id);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "contract/described.h"
#include "doc/node.h"
#include "procedure/schema/component.h"
#include "serde/decode.h"

namespace zr::features::operator_ui {

// ComponentType
//
// The kind of a component, in the same order as the procedure file's
// UIComponentType (conversion maps kind to kind by position). The first
// eleven are input kinds; Text, Image, Progress and ArtificialHorizon only
// display. Keep this list in step with the front end's list of kinds.
enum class ComponentType : uint8_t {
  TextInput,
  NumberInput,
  Switch,
  Textarea,
  Radio,
  Select,
  Multiselect,
  Checklist,
  Slider,
  ImageChoice,
  ImageChecklist,
  Text,
  Image,
  Progress,
  ArtificialHorizon,
};

inline constexpr std::array<std::string_view, 15> kComponentTypeNames = {
    "text_input", "number_input", "switch",   "textarea",    "radio",
    "select",     "multiselect",  "checklist", "slider",     "image_choice",
    "image_checklist", "text",    "image",    "progress",    "artificial_horizon",
};

std::string_view to_string(ComponentType type);

// is_input_kind()
//
// True for the eleven input kinds (positions 0 to 10).
bool is_input_kind(ComponentType type);

// ComponentValue
//
// A component's value, written untagged as the bare JSON value: a boolean,
// a number (null when not finite), a text or a list of texts.
struct ComponentValue {
  enum class Kind : uint8_t { Boolean, Number, String, Array };
  using Array = std::vector<std::string>;

  // Alternatives in Kind order.
  std::variant<bool, double, std::string, Array> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }
  doc::Node to_json() const;

  bool operator==(const ComponentValue&) const = default;
};

// UiOption
//
// One option of a choice component: `label`, `value`, then `image` when
// present.
struct UiOption {
  std::string label;
  std::string value;
  std::optional<std::string> image;

  doc::Node to_json() const;

  bool operator==(const UiOption&) const = default;
};

// UiComponent
//
// One component of a form. `key`, `type`, `is_input`, `required` and `trim`
// are always written; every other field only when present. `value` is the
// current value a producer may fill in; a component converted from the
// procedure file never has one (only `default_value`). `size`, `color` and
// `font` keep the procedure file's value sets.
struct UiComponent {
  std::string key;
  std::optional<std::string> label;
  ComponentType type = ComponentType::TextInput;
  bool is_input = true;
  std::optional<std::string> description;
  bool required = false;
  std::optional<std::string> placeholder;
  std::optional<std::vector<UiOption>> options;
  std::optional<uint32_t> columns;
  std::optional<std::string> width;
  std::optional<std::string> height;
  std::optional<std::string> aspect;
  std::optional<std::string> fit;
  std::optional<ComponentValue> default_value;
  std::optional<ComponentValue> value;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> step;
  std::optional<std::string> bind;
  std::optional<uint32_t> min_length;
  std::optional<uint32_t> max_length;
  std::optional<std::string> pattern;
  std::optional<uint32_t> rows;
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
  bool trim = true;
  std::optional<procedure::schema::TextSize> size;
  std::optional<procedure::schema::TextColor> color;
  std::optional<procedure::schema::FontFamily> font;

  doc::Node to_json() const;

  bool operator==(const UiComponent&) const = default;
};

// UiConfig
//
// The form of a phase: its components in form order and the optional
// override of whether it waits for the operator. Written as `components`
// (always, possibly empty), then `requires_input` when present.
struct UiConfig {
  std::vector<UiComponent> components;
  // Override whether this UI requires user input (shows Continue button).
  // If not set, auto-detected from component types.
  std::optional<bool> requires_input;

  // UiConfig::needs_input()
  //
  // Whether showing the form means waiting for an answer: it has at least
  // one component, and one of them is of an input kind or `requires_input`
  // is true. A form without components is never shown.
  bool needs_input() const;

  doc::Node to_json() const;

  bool operator==(const UiConfig&) const = default;
};

// UiRequestData
//
// One prompt as sent to the front end. `job_id` is the job's UUID as
// lower-case hyphenated text; `pipe_path` is always empty; `slot_id` is
// absent for a job shared by all slots and then written as null.
struct UiRequestData {
  std::string request_id;
  std::string job_id;
  std::string pipe_path;
  UiConfig config;
  std::string phase_key;
  std::optional<std::string> slot_id;

  doc::Node to_json() const;

  bool operator==(const UiRequestData&) const = default;
};

// UiRequestEvent
//
// The payload of "ui-request-event": its JSON is exactly that of `data`,
// without an enclosing object.
struct UiRequestEvent {
  UiRequestData data;

  doc::Node to_json() const { return data.to_json(); }

  bool operator==(const UiRequestEvent&) const = default;
};

// UiResponseValue
//
// One value of an operator's answer: a text, a number or a yes/no value,
// each optional.
struct UiResponseValue {
  std::optional<std::string> string_val;
  std::optional<double> number_val;
  std::optional<bool> bool_val;

  // UiResponseValue::read()
  //
  // A JSON object: a missing key or null is absent, any JSON number is
  // taken for `number_val`, other keys are skipped, a key given twice or a
  // value of the wrong type fails. Anything but an object fails with
  // "invalid type: {}, expected struct UiResponseValue".
  static serde::DResult<UiResponseValue> read(serde::Ctx& c, const doc::Node& node);

  bool operator==(const UiResponseValue&) const = default;
};

// PythonPhaseResult
//
// The verdict a Python phase returns, without a tag: a boolean, a text or
// null. What it means is PhaseResult::from_python_result's to decide.
struct PythonPhaseResult {
  enum class Kind : uint8_t { Boolean, Text, Null };

  // Alternatives in Kind order.
  std::variant<bool, std::string, std::monostate> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }

  // PythonPhaseResult::read()
  //
  // Tries a JSON boolean, a string, then null; anything else fails with
  // "data did not match any variant of untagged enum PythonPhaseResult".
  static serde::DResult<PythonPhaseResult> read(serde::Ctx& c, const doc::Node& node);

  bool operator==(const PythonPhaseResult&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const UiConfig*);
const contract::TypeDesc& describe(const UiComponent*);
const contract::TypeDesc& describe(const ComponentType*);
const contract::TypeDesc& describe(const UiOption*);
const contract::TypeDesc& describe(const ComponentValue*);
const contract::TypeDesc& describe(const UiRequestData*);
const contract::TypeDesc& describe(const UiRequestEvent*);
const contract::TypeDesc& describe(const UiResponseValue*);

}  // namespace zr::features::operator_ui
