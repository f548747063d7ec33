/*
 * Builds the form a job carries from the ui section of a procedure phase. convert_ui_config()
 * walks the components in order and hands each to convert_ui_component(), which passes a default
 * value on to convert_value(). The input flag is derived from the kind instead of being copied.
 */
#include "features/operator_ui/conversion.h"

#include <utility>

#include "core/log.h"

namespace zr::features::operator_ui {
namespace {

// conversion_test.cc compares the logged target with this text, so the two must change together.
constexpr std::string_view kTarget = "zintrover_studio_lib::features::operator_ui::conversion";

// The two kind lists have the same members in the same order.
static_assert(kComponentTypeNames == procedure::schema::kUIComponentTypeNames);

// The two ComponentValue types are distinct, so the held value is taken out and wrapped again.
// std::get throws if kind() does not match the alternative held.
ComponentValue convert_value(const procedure::schema::ComponentValue& v) {
  using Kind = procedure::schema::ComponentValue::Kind;
  switch (v.kind()) {
    case Kind::Boolean: return ComponentValue{std::get<bool>(v.value)};
    case Kind::Number: return ComponentValue{std::get<double>(v.value)};
    case Kind::String: return ComponentValue{std::get<std::string>(v.value)};
    case Kind::Array: return ComponentValue{std::get<procedure::schema::ComponentValue::Array>(v.value)};
  }
  return ComponentValue{false};
}

}  // namespace

UiComponent convert_ui_component(const procedure::schema::UIComponent& c) {
  UiComponent out;
  out.key = c.key;
  out.label = c.label;
  // The number is carried over unchanged, which is right only while both enums follow the name
  // lists compared above. A kind inserted in one enum alone would shift the later ones.
  out.type = static_cast<ComponentType>(static_cast<uint8_t>(c.type));
  // Reads the converted kind, so it must follow the line above.
  out.is_input = is_input_kind(out.type);
  out.description = c.description;
  out.required = c.required;
  out.placeholder = c.placeholder;
  // An absent list stays absent, while `options: []` becomes a present, empty list; the JSON shows
  // the difference.
  if (c.options) {
    std::vector<UiOption> options;
    options.reserve(c.options->size());
    for (const auto& o : *c.options) options.push_back(UiOption{o.label, o.value, o.image});
    out.options = std::move(options);
  }
  out.columns = c.columns;
  out.width = c.width;
  out.height = c.height;
  out.aspect = c.aspect;
  out.fit = c.fit;
  if (c.default_value) out.default_value = convert_value(*c.default_value);
  out.min = c.min;
  out.max = c.max;
  out.step = c.step;
  out.bind = c.bind;
  out.min_length = c.min_length;
  out.max_length = c.max_length;
  out.pattern = c.pattern;
  out.rows = c.rows;
  out.prefix = c.prefix;
  out.suffix = c.suffix;
  out.trim = c.trim;
  out.size = c.size;
  out.color = c.color;
  out.font = c.font;
  return out;
}

UiConfig convert_ui_config(const std::optional<procedure::schema::UIConfig>& ui) {
  UiConfig out;
  if (!ui) return out;
  // A section without a component list counts as 0 and is still logged.
  size_t count = ui->components ? ui->components->size() : 0;
  ZR_LOG(Debug, kTarget, "Converting UI config with {} components", count);
  if (ui->components) {
    out.components.reserve(count);
    for (const auto& comp : *ui->components) out.components.push_back(convert_ui_component(comp));
  }
  // Stays optional: an explicit false appears in the JSON, an unset one leaves the key out.
  out.requires_input = ui->requires_input;
  return out;
}

}  // namespace zr::features::operator_ui
