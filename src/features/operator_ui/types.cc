/*
 * Defines how forms, requests and answer values are written as JSON trees, read from them and
 * described to the front end. For the record types one table of fields serves the JSON side and
 * the exported description, so a key's name and place are set once. Tables nest: a request holds a
 * form, a form its components, and a component its options and values. The variant types are
 * handled by hand, by the kind they hold. The rules for which forms need the operator's input are
 * here as well.
 */
#include "features/operator_ui/types.h"

#include <tuple>
#include <utility>

#include "contract/describe.h"
#include "serde/fields.h"

namespace zr::features::operator_ui {
namespace {

using doc::Node;
using procedure::schema::FontFamily;
using procedure::schema::TextColor;
using procedure::schema::TextSize;

// The trees keep floats as they are (the text writer makes non-finite
// numbers null), as the YAML format of serde::TreeWriter does.
constexpr doc::Format kTree = doc::Format::Yaml;

// `image` only when set; exported as always present.
constexpr auto kUiOptionFields = std::tuple{
    serde::field("label", &UiOption::label, serde::text).required(),
    serde::field("value", &UiOption::value, serde::text).required(),
    serde::field("image", &UiOption::image, serde::text).exported_required(),
};

// The order here is the order of the keys in the JSON, which conversion_test.cc compares as whole
// text. Required fields are always written, others only when set: a bare text component gives key,
// type, is_input, required and trim, and nothing else. A new member of UiComponent needs a line
// here, or it reaches neither the JSON nor the exported description.
constexpr auto kUiComponentFields = std::tuple{
    serde::field("key", &UiComponent::key, serde::text).required(),
    serde::field("label", &UiComponent::label, serde::text),
    serde::field("type", &UiComponent::type, serde::enumeration<ComponentType>).required(),
    serde::field("is_input", &UiComponent::is_input, serde::boolean).required(),
    serde::field("description", &UiComponent::description, serde::text),
    serde::field("required", &UiComponent::required, serde::boolean).required(),
    serde::field("placeholder", &UiComponent::placeholder, serde::text),
    serde::field("options", &UiComponent::options, serde::list_of(serde::record<UiOption>)),
    serde::field("columns", &UiComponent::columns, serde::u32),
    serde::field("width", &UiComponent::width, serde::text),
    serde::field("height", &UiComponent::height, serde::text),
    serde::field("aspect", &UiComponent::aspect, serde::text),
    serde::field("fit", &UiComponent::fit, serde::text),
    serde::field("default_value", &UiComponent::default_value, serde::record<ComponentValue>),
    serde::field("value", &UiComponent::value, serde::record<ComponentValue>),
    serde::field("min", &UiComponent::min, serde::f64),
    serde::field("max", &UiComponent::max, serde::f64),
    serde::field("step", &UiComponent::step, serde::f64),
    serde::field("bind", &UiComponent::bind, serde::text),
    serde::field("min_length", &UiComponent::min_length, serde::u32),
    serde::field("max_length", &UiComponent::max_length, serde::u32),
    serde::field("pattern", &UiComponent::pattern, serde::text),
    serde::field("rows", &UiComponent::rows, serde::u32),
    serde::field("prefix", &UiComponent::prefix, serde::text),
    serde::field("suffix", &UiComponent::suffix, serde::text),
    serde::field("trim", &UiComponent::trim, serde::boolean).required(),
    serde::field("size", &UiComponent::size, serde::enumeration<TextSize>),
    serde::field("color", &UiComponent::color, serde::enumeration<TextColor>),
    serde::field("font", &UiComponent::font, serde::enumeration<FontFamily>),
};

// `components` is required, so an empty form is written as {"components":[]} and a reader can
// count on the list.
constexpr auto kUiConfigFields = std::tuple{
    serde::field("components", &UiConfig::components, serde::list_of(serde::record<UiComponent>)).required(),
    serde::field("requires_input", &UiConfig::requires_input, serde::boolean)
        .doc("Override whether this UI requires user input (shows Continue button).",
             "If not set, auto-detected from component types."),
};

// The form is nested whole under "config", so a request carries all that is needed to show it.
// `slot_id` is the one field not marked required.
constexpr auto kUiRequestFields = std::tuple{
    serde::field("request_id", &UiRequestData::request_id, serde::text).required(),
    serde::field("job_id", &UiRequestData::job_id, serde::text).required(),
    serde::field("pipe_path", &UiRequestData::pipe_path, serde::text).required(),
    serde::field("config", &UiRequestData::config, serde::record<UiConfig>).required(),
    serde::field("phase_key", &UiRequestData::phase_key, serde::text).required(),
    serde::field("slot_id", &UiRequestData::slot_id, serde::text).nullable(),
};

// None of the three is marked required, and nothing here demands that just one be set. Which one
// counts when several are set is decided in commands.cc: text, then number, then boolean.
constexpr auto kUiResponseValueFields = std::tuple{
    serde::field("string_val", &UiResponseValue::string_val, serde::text),
    serde::field("number_val", &UiResponseValue::number_val, serde::f64),
    serde::field("bool_val", &UiResponseValue::bool_val, serde::boolean),
};

}  // namespace

// Uses the enumerator as an index without a range check, so `type` must be a declared kind and the
// name list must follow the enum's order.
std::string_view to_string(ComponentType type) {
  return kComponentTypeNames[static_cast<size_t>(type)];
}

// Relies on the enum's order: the kinds that take input come first and ImageChecklist is the last
// of them. So image_checklist gives true and text, which comes later, false. A new input kind has
// to go before ImageChecklist and a display kind after it, or both this flag and needs_input()
// come out wrong.
bool is_input_kind(ComponentType type) { return type <= ComponentType::ImageChecklist; }

// Writes the bare value with no mark of its kind, for example true, 7.0, "d" or ["a","b"]; a
// reader tells the kinds apart by the JSON type.
Node ComponentValue::to_json() const {
  switch (kind()) {
    case Kind::Boolean: return Node::boolean(std::get<bool>(value));
    case Kind::Number: return Node::f64(std::get<double>(value));  // the writer makes non-finite null
    case Kind::String: return Node::string(std::get<std::string>(value));
    case Kind::Array: {
      // Starts as an empty sequence, so a list without entries is written as [] and not as null.
      Node seq = Node::seq();
      for (const auto& text : std::get<Array>(value)) seq.push(Node::string(text));
      return seq;
    }
  }
  // Not reached for the four kinds above, each of which returns; it gives the function a result on
  // every path.
  return Node::null();
}

Node UiOption::to_json() const { return serde::to_tree(*this, kUiOptionFields, kTree); }

// `value` is written only when set, so a freshly converted component shows its default but has no
// "value" key.
Node UiComponent::to_json() const { return serde::to_tree(*this, kUiComponentFields, kTree); }

bool UiConfig::needs_input() const {
  // Comes before the override: a form without components needs no input even when `requires_input`
  // is true.
  if (components.empty()) return false;
  // Comparing the optional with true is false when it is unset, so no separate check for a value
  // is needed.
  if (requires_input == true) return true;
  // Goes by the kind and not by the stored `is_input`, so the result does not depend on that flag
  // having been filled in. One input kind is enough: a text beside a slider gives true.
  for (const UiComponent& comp : components)
    if (is_input_kind(comp.type)) return true;
  // Reached when the components only display something, such as a form of texts alone.
  return false;
}

Node UiConfig::to_json() const { return serde::to_tree(*this, kUiConfigFields, kTree); }

Node UiRequestData::to_json() const { return serde::to_tree(*this, kUiRequestFields, kTree); }

// Reads with the same table the exported description is made from, so the keys read here and the
// keys described to the front end stay the same. The result is either the value or a decoding
// error, which the caller has to check.
serde::DResult<UiResponseValue> UiResponseValue::read(serde::Ctx& c, const Node& node) {
  return serde::read_as<UiResponseValue>(c, node, "UiResponseValue", kUiResponseValueFields);
}

// The node's kind alone picks the alternative, and nothing is converted: the text "true" stays a
// string and does not become a boolean.
serde::DResult<PythonPhaseResult> PythonPhaseResult::read(serde::Ctx& c, const Node& node) {
  switch (node.kind) {
    case doc::Kind::Bool: return PythonPhaseResult{node.b};
    case doc::Kind::String: return PythonPhaseResult{node.text};
    // Null is a valid result of its own, held as monostate, and is thus distinct from both an
    // empty text and an error.
    case doc::Kind::Null: return PythonPhaseResult{std::monostate{}};
    // Numbers, sequences and maps end here as an error. A phase result of 3 is refused, while "3"
    // is accepted as text.
    default: return std::unexpected(c.untagged(node, "PythonPhaseResult"));
  }
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(UiConfig, "features::operator_ui::types", "UiConfig", ZR_DOC("UI configuration for a phase"),
            return record(serde::describe_fields(c, kUiConfigFields));)
ZR_DESCRIBE(UiComponent, "features::operator_ui::types", "UiComponent", ZR_DOC("Individual UI component"),
            return record(serde::describe_fields(c, kUiComponentFields));)
ZR_DESCRIBE(ComponentType, "features::operator_ui::types", "ComponentType",
            ZR_DOC("Type of UI component", "Keep in sync with the front end's list of component kinds"),
            return string_enum(kComponentTypeNames);)
ZR_DESCRIBE(UiOption, "features::operator_ui::types", "UiOption",
            ZR_DOC("Option for select, radio, or button components"),
            return record(serde::describe_fields(c, kUiOptionFields));)
ZR_DESCRIBE(ComponentValue, "features::operator_ui::types", "ComponentValue", ZR_DOC("Value type for UI components"),
            return untagged({
                member("Boolean", boolean()),
                member("Number", f64()),
                member("String", text()),
                member("Array", list(text())),
            });)
ZR_DESCRIBE(UiRequestData, "features::operator_ui::types", "UiRequestData", ZR_DOC("UI request data sent to frontend"),
            return record(serde::describe_fields(c, kUiRequestFields));)
ZR_DESCRIBE(UiRequestEvent, "features::operator_ui::types", "UiRequestEvent", ZR_NODOC,
            return wrapper(c.reference<UiRequestData>());)
ZR_DESCRIBE(UiResponseValue, "features::operator_ui::commands", "UiResponseValue", ZR_NODOC,
            return record(serde::describe_fields(c, kUiResponseValueFields));)

}  // namespace zr::features::operator_ui
