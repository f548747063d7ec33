#include "features/operator_ui/types.h"

#include <utility>

#include "contract/describe.h"

namespace zr::features::operator_ui {
namespace {

using doc::Node;

void add_text(Node& m, std::string_view key, const std::optional<std::string>& v) {
  if (v) m.add(key, Node::string(*v));
}

void add_u32(Node& m, std::string_view key, const std::optional<uint32_t>& v) {
  if (v) m.add(key, Node::u64(*v));
}

void add_f64(Node& m, std::string_view key, const std::optional<double>& v) {
  if (v) m.add(key, Node::f64(*v));
}

void add_value(Node& m, std::string_view key, const std::optional<ComponentValue>& v) {
  if (v) m.add(key, v->to_json());
}

template <class E>
void add_name(Node& m, std::string_view key, const std::optional<E>& v) {
  if (v) m.add(key, Node::string(std::string(procedure::schema::to_string(*v))));
}

}  // namespace

std::string_view to_string(ComponentType type) {
  return kComponentTypeNames[static_cast<size_t>(type)];
}

bool is_input_kind(ComponentType type) { return type <= ComponentType::ImageChecklist; }

Node ComponentValue::to_json() const {
  switch (kind()) {
    case Kind::Boolean: return Node::boolean(std::get<bool>(value));
    case Kind::Number: return Node::f64(std::get<double>(value));  // the writer makes non-finite null
    case Kind::String: return Node::string(std::get<std::string>(value));
    case Kind::Array: {
      Node seq = Node::seq();
      for (const auto& text : std::get<Array>(value)) seq.push(Node::string(text));
      return seq;
    }
  }
  return Node::null();
}

Node UiOption::to_json() const {
  Node m = Node::map();
  m.add("label", Node::string(label));
  m.add("value", Node::string(value));
  add_text(m, "image", image);
  return m;
}

Node UiComponent::to_json() const {
  Node m = Node::map();
  m.add("key", Node::string(key));
  add_text(m, "label", label);
  m.add("type", Node::string(std::string(to_string(type))));
  m.add("is_input", Node::boolean(is_input));
  add_text(m, "description", description);
  m.add("required", Node::boolean(required));
  add_text(m, "placeholder", placeholder);
  if (options) {
    Node list = Node::seq();
    for (const UiOption& o : *options) list.push(o.to_json());
    m.add("options", std::move(list));
  }
  add_u32(m, "columns", columns);
  add_text(m, "width", width);
  add_text(m, "height", height);
  add_text(m, "aspect", aspect);
  add_text(m, "fit", fit);
  add_value(m, "default_value", default_value);
  add_value(m, "value", value);
  add_f64(m, "min", min);
  add_f64(m, "max", max);
  add_f64(m, "step", step);
  add_text(m, "bind", bind);
  add_u32(m, "min_length", min_length);
  add_u32(m, "max_length", max_length);
  add_text(m, "pattern", pattern);
  add_u32(m, "rows", rows);
  add_text(m, "prefix", prefix);
  add_text(m, "suffix", suffix);
  m.add("trim", Node::boolean(trim));
  add_name(m, "size", size);
  add_name(m, "color", color);
  add_name(m, "font", font);
  return m;
}

bool UiConfig::needs_input() const {
  if (components.empty()) return false;
  if (requires_input == true) return true;
  for (const UiComponent& comp : components)
    if (is_input_kind(comp.type)) return true;
  return false;
}

Node UiConfig::to_json() const {
  Node m = Node::map();
  Node list = Node::seq();
  for (const UiComponent& comp : components) list.push(comp.to_json());
  m.add("components", std::move(list));
  if (requires_input) m.add("requires_input", Node::boolean(*requires_input));
  return m;
}

Node UiRequestData::to_json() const {
  Node m = Node::map();
  m.add("request_id", Node::string(request_id));
  m.add("job_id", Node::string(job_id));
  m.add("pipe_path", Node::string(pipe_path));
  m.add("config", config.to_json());
  m.add("phase_key", Node::string(phase_key));
  m.add("slot_id", slot_id ? Node::string(*slot_id) : Node::null());
  return m;
}

serde::DResult<UiResponseValue> UiResponseValue::read(serde::Ctx& c, const Node& node) {
  UiResponseValue v;
  TRY(serde::read_record(c, node, "UiResponseValue", {
    {"string_val", [&](const Node& n) -> serde::DStatus { v.string_val = TRY(serde::read_opt_string(c, n)); return {}; }},
    {"number_val", [&](const Node& n) -> serde::DStatus { v.number_val = TRY(serde::read_opt_f64(c, n)); return {}; }},
    {"bool_val", [&](const Node& n) -> serde::DStatus { v.bool_val = TRY(serde::read_opt_bool(c, n)); return {}; }},
  }));
  return v;
}

serde::DResult<PythonPhaseResult> PythonPhaseResult::read(serde::Ctx& c, const Node& node) {
  switch (node.kind) {
    case doc::Kind::Bool: return PythonPhaseResult{node.b};
    case doc::Kind::String: return PythonPhaseResult{node.text};
    case doc::Kind::Null: return PythonPhaseResult{std::monostate{}};
    default: return std::unexpected(c.untagged(node, "PythonPhaseResult"));
  }
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(UiConfig, "features::operator_ui::types", "UiConfig", ZR_DOC("UI configuration for a phase"),
            return record({
                req("components", list(c.reference<UiComponent>())),
                opt_null("requires_input", boolean(),
                         {"Override whether this UI requires user input (shows Continue button).",
                          "If not set, auto-detected from component types."}),
            });)
ZR_DESCRIBE(UiComponent, "features::operator_ui::types", "UiComponent", ZR_DOC("Individual UI component"),
            return record({
                req("key", text()),
                opt_null("label", text()),
                req("type", c.reference<ComponentType>()),
                req("is_input", boolean()),
                opt_null("description", text()),
                req("required", boolean()),
                opt_null("placeholder", text()),
                opt_null("options", list(c.reference<UiOption>())),
                opt_null("columns", u32()),
                opt_null("width", text()),
                opt_null("height", text()),
                opt_null("aspect", text()),
                opt_null("fit", text()),
                opt_null("default_value", c.reference<ComponentValue>()),
                opt_null("value", c.reference<ComponentValue>()),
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
                opt_null("size", c.reference<procedure::schema::TextSize>()),
                opt_null("color", c.reference<procedure::schema::TextColor>()),
                opt_null("font", c.reference<procedure::schema::FontFamily>()),
            });)
ZR_DESCRIBE(ComponentType, "features::operator_ui::types", "ComponentType",
            ZR_DOC("Type of UI component", "Keep in sync with the front end's list of component kinds"),
            return string_enum(kComponentTypeNames);)
ZR_DESCRIBE(UiOption, "features::operator_ui::types", "UiOption",
            ZR_DOC("Option for select, radio, or button components"),
            return record({req("label", text()), req("value", text()), nullable("image", text())});)
ZR_DESCRIBE(ComponentValue, "features::operator_ui::types", "ComponentValue", ZR_DOC("Value type for UI components"),
            return untagged({
                member("Boolean", boolean()),
                member("Number", f64()),
                member("String", text()),
                member("Array", list(text())),
            });)
ZR_DESCRIBE(UiRequestData, "features::operator_ui::types", "UiRequestData", ZR_DOC("UI request data sent to frontend"),
            return record({
                req("request_id", text()),
                req("job_id", text()),
                req("pipe_path", text()),
                req("config", c.reference<UiConfig>()),
                req("phase_key", text()),
                nullable("slot_id", text()),
            });)
ZR_DESCRIBE(UiRequestEvent, "features::operator_ui::types", "UiRequestEvent", ZR_NODOC,
            return wrapper(c.reference<UiRequestData>());)
ZR_DESCRIBE(UiResponseValue, "features::operator_ui::commands", "UiResponseValue", ZR_NODOC,
            return record({
                opt_null("string_val", text()),
                opt_null("number_val", f64()),
                opt_null("bool_val", boolean()),
            });)

}  // namespace zr::features::operator_ui
