#include "procedure/schema/ui.h"

#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "contract/describe.h"
#include "core/unicode.h"
#include "procedure/schema/text_field.h"
#include "python/identifier.h"

namespace zr::procedure::schema {
namespace {

using serde::DStatus;

void add_opt_text(doc::Node& m, std::string_view key, const std::optional<std::string>& v) {
  if (v) m.add(key, doc::Node::string(*v));
}

void add_opt_u32(doc::Node& m, std::string_view key, const std::optional<uint32_t>& v) {
  if (v) m.add(key, doc::Node::u64(*v));
}

void add_opt_f64(doc::Node& m, std::string_view key, const std::optional<double>& v) {
  if (v) m.add(key, doc::Node::f64(*v));
}

template <class E>
void add_opt_enum(doc::Node& m, std::string_view key, const std::optional<E>& v) {
  if (v) m.add(key, doc::Node::string(std::string(to_string(*v))));
}

// The written form of either shape; the two differ only in whether `key`
// may be absent. YAML and JSON share the tree (the writers lay out floats).
template <class R>
doc::Node write_component(const R& r) {
  doc::Node m = doc::Node::map();
  m.add("type", doc::Node::string(std::string(to_string(r.type))));
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(r.key)>, std::string>) {
    m.add("key", doc::Node::string(r.key));
  } else {
    add_opt_text(m, "key", r.key);
  }
  add_opt_text(m, "label", r.label);
  add_opt_text(m, "description", r.description);
  add_opt_text(m, "placeholder", r.placeholder);
  m.add("required", doc::Node::boolean(r.required));
  add_opt_text(m, "bind", r.bind);
  if (r.default_value) m.add("default_value", r.default_value->to_yaml_node());
  add_opt_u32(m, "min_length", r.min_length);
  add_opt_u32(m, "max_length", r.max_length);
  add_opt_text(m, "pattern", r.pattern);
  add_opt_text(m, "prefix", r.prefix);
  add_opt_text(m, "suffix", r.suffix);
  m.add("trim", doc::Node::boolean(r.trim));
  add_opt_u32(m, "rows", r.rows);
  add_opt_f64(m, "min", r.min);
  add_opt_f64(m, "max", r.max);
  add_opt_f64(m, "step", r.step);
  if (r.options) {
    doc::Node seq = doc::Node::seq();
    for (const auto& o : *r.options) seq.push(o.to_yaml_node());
    m.add("options", std::move(seq));
  }
  add_opt_u32(m, "columns", r.columns);
  add_opt_text(m, "width", r.width);
  add_opt_text(m, "height", r.height);
  add_opt_text(m, "aspect", r.aspect);
  add_opt_text(m, "fit", r.fit);
  add_opt_enum(m, "size", r.size);
  add_opt_enum(m, "color", r.color);
  add_opt_enum(m, "font", r.font);
  return m;
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// parse_float_text()
//
// A standard decimal float text, nothing around it: an optional sign, then
// "inf", "infinity" or "nan" in any case, or digits with an optional
// fraction (one side of the point may be empty, not both) and an optional
// exponent. Hex forms and blanks are refused, and so is a value beyond the
// range of a double.
std::optional<double> parse_float_text(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ascii_nocase(body, "inf") || equals_ascii_nocase(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ascii_nocase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  size_t i = 0, digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;

  // from_chars reports a value past the double range (overflow, or an
  // underflow to zero) as an error; neither could be a width.
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value,
                                   std::chars_format::general);
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return negative ? -value : value;
}

constexpr std::array<std::string_view, 3> kFits = {"contain", "cover", "fill"};
constexpr std::array<std::string_view, 7> kAspects = {"16/9", "4/3", "3/4", "2/3", "9/16", "square", "auto"};

template <size_t N>
bool one_of(std::string_view v, const std::array<std::string_view, N>& names) {
  for (auto n : names)
    if (n == v) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// UIComponentYaml

serde::DResult<UIComponentYaml> UIComponentYaml::read(serde::Ctx& c, const doc::Node& n) {
  UIComponentYaml y;
  auto text = [&](std::optional<std::string>& out) {
    return [&c, &out](const doc::Node& v) -> DStatus { out = TRY(serde::read_opt_string(c, v)); return {}; };
  };
  auto trimmed = [&](std::optional<std::string>& out) {
    return [&c, &out](const doc::Node& v) -> DStatus { out = TRY(read_trimmed_opt(c, v)); return {}; };
  };
  auto u32 = [&](std::optional<uint32_t>& out) {
    return [&c, &out](const doc::Node& v) -> DStatus { out = TRY(serde::read_opt_u32(c, v)); return {}; };
  };
  auto f64 = [&](std::optional<double>& out) {
    return [&c, &out](const doc::Node& v) -> DStatus { out = TRY(serde::read_opt_f64(c, v)); return {}; };
  };
  auto r_type = [&](const doc::Node& v) -> DStatus { y.type = TRY(read_ui_component_type(c, v)); return {}; };
  auto r_key = text(y.key);
  auto r_label = trimmed(y.label);
  auto r_description = trimmed(y.description);
  auto r_placeholder = trimmed(y.placeholder);
  auto r_required = [&](const doc::Node& v) -> DStatus { y.required = TRY(serde::read_bool(c, v)); return {}; };
  auto r_bind = text(y.bind);
  auto r_default = [&](const doc::Node& v) -> DStatus {
    y.default_value = TRY(serde::read_opt<ComponentValue>(c, v, ComponentValue::read));
    return {};
  };
  auto r_min_length = u32(y.min_length);
  auto r_max_length = u32(y.max_length);
  auto r_pattern = text(y.pattern);
  auto r_prefix = trimmed(y.prefix);
  auto r_suffix = trimmed(y.suffix);
  auto r_trim = [&](const doc::Node& v) -> DStatus { y.trim = TRY(serde::read_bool(c, v)); return {}; };
  auto r_rows = u32(y.rows);
  auto r_min = f64(y.min);
  auto r_max = f64(y.max);
  auto r_step = f64(y.step);
  auto r_options = [&](const doc::Node& v) -> DStatus {
    y.options = TRY(serde::read_opt_list<SelectOption>(c, v, SelectOption::read));
    return {};
  };
  auto r_columns = u32(y.columns);
  auto r_width = text(y.width);
  auto r_height = text(y.height);
  auto r_aspect = text(y.aspect);
  auto r_fit = text(y.fit);
  auto r_size = [&](const doc::Node& v) -> DStatus { y.size = TRY(serde::read_opt<TextSize>(c, v, read_text_size)); return {}; };
  auto r_color = [&](const doc::Node& v) -> DStatus { y.color = TRY(serde::read_opt<TextColor>(c, v, read_text_color)); return {}; };
  auto r_font = [&](const doc::Node& v) -> DStatus { y.font = TRY(serde::read_opt<FontFamily>(c, v, read_font_family)); return {}; };

  TRY(serde::read_record(c, n, "UIComponentYaml", {
    {"type", r_type, true},
    {"key", r_key},
    {"label", r_label},
    {"description", r_description},
    {"placeholder", r_placeholder},
    {"required", r_required},
    {"bind", r_bind},
    {"default_value", r_default},
    {"min_length", r_min_length},
    {"max_length", r_max_length},
    {"pattern", r_pattern},
    {"prefix", r_prefix},
    {"suffix", r_suffix},
    {"trim", r_trim},
    {"rows", r_rows},
    {"min", r_min},
    {"max", r_max},
    {"step", r_step},
    {"options", r_options},
    {"columns", r_columns},
    {"width", r_width},
    {"height", r_height},
    {"aspect", r_aspect},
    {"fit", r_fit},
    {"size", r_size},
    {"color", r_color},
    {"font", r_font},
  }));
  return y;
}

doc::Node UIComponentYaml::to_yaml_node() const { return write_component(*this); }

// ---------------------------------------------------------------------------
// UIComponent

UIComponent UIComponent::from(UIComponentYaml y) {
  std::string key;
  if (y.key) key = std::move(*y.key);
  else if (y.label) key = python::identifier::to_python_identifier(*y.label);
  else key = python::identifier::to_python_identifier(member_name(y.type));
  return UIComponent{
      y.type,
      std::move(key),
      std::move(y.label),
      std::move(y.description),
      std::move(y.placeholder),
      y.required,
      std::move(y.bind),
      std::move(y.default_value),
      y.min_length,
      y.max_length,
      std::move(y.pattern),
      std::move(y.prefix),
      std::move(y.suffix),
      y.trim,
      y.rows,
      y.min,
      y.max,
      y.step,
      std::move(y.options),
      y.columns,
      std::move(y.width),
      std::move(y.height),
      std::move(y.aspect),
      std::move(y.fit),
      y.size,
      y.color,
      y.font,
  };
}

UIComponentYaml UIComponent::to_yaml() const {
  return UIComponentYaml{
      type,
      key,
      label,
      description,
      placeholder,
      required,
      bind,
      default_value,
      min_length,
      max_length,
      pattern,
      prefix,
      suffix,
      trim,
      rows,
      min,
      max,
      step,
      options,
      columns,
      width,
      height,
      aspect,
      fit,
      size,
      color,
      font,
  };
}

doc::Node UIComponent::to_json() const { return write_component(*this); }

serde::DResult<UIComponent> UIComponent::read_json(serde::Ctx& c, const doc::Node& n) {
  return UIComponent::from(TRY(UIComponentYaml::read(c, n)));
}

FieldRuleErrors UIComponent::validate() const {
  FieldRuleErrors e;
  auto opt = [&e](std::string_view field, const std::optional<std::string>& v, uint64_t max) {
    if (v) check_length(e, field, *v, std::nullopt, max);
  };
  check_length(e, "key", key, 1, 100);
  check_identifier(e, "key", key);
  opt("label", label, 200);
  opt("description", description, 1000);
  opt("placeholder", placeholder, 200);
  opt("bind", bind, 200);
  opt("pattern", pattern, 500);
  opt("prefix", prefix, 50);
  opt("suffix", suffix, 50);
  if (options)
    for (size_t i = 0; i < options->size(); ++i) e.add_list_entry("options", i, (*options)[i].validate());
  opt("width", width, 50);
  opt("height", height, 50);
  opt("aspect", aspect, 50);
  opt("fit", fit, 50);
  return e;
}

std::optional<std::string> UIComponent::validate_fit() const {
  if (!fit) return std::nullopt;
  std::string_view v = unicode::trim(*fit);
  if (v.empty() || one_of(v, kFits)) return std::nullopt;
  return fmt::format("Component '{}': fit must be one of 'contain', 'cover', 'fill', got '{}'", key, *fit);
}

std::optional<std::string> UIComponent::validate_aspect() const {
  if (!aspect) return std::nullopt;
  std::string_view v = unicode::trim(*aspect);
  if (v.empty() || one_of(v, kAspects)) return std::nullopt;
  return fmt::format(
      "Component '{}': aspect must be one of '16/9', '4/3', '3/4', '2/3', '9/16', 'square', 'auto', got '{}'",
      key, *aspect);
}

std::optional<std::string> UIComponent::validate_width() const {
  if (!width) return std::nullopt;
  std::string_view v = unicode::trim(*width);
  if (v.empty() || v.back() != '%')
    return fmt::format("Component '{}': width must be a percentage (e.g. '50%'), got '{}'", key, *width);
  auto number = parse_float_text(v.substr(0, v.size() - 1));
  if (number && *number > 0.0 && *number <= 100.0) return std::nullopt;
  return fmt::format("Component '{}': width must be between 0% and 100%, got '{}'", key, *width);
}

std::optional<std::string> load_time_check(const UIComponent& comp) {
  if (auto msg = comp.validate_width()) return msg;
  if (auto msg = comp.validate_aspect()) return msg;
  if (auto msg = comp.validate_fit()) return msg;
  bool image_choice = comp.type == UIComponentType::ImageChoice || comp.type == UIComponentType::ImageChecklist;
  if (image_choice && comp.options && comp.options->size() > 12)
    return fmt::format("Component '{}' has {} options (max 12 for image_choice/image_checklist)", comp.key,
                       comp.options->size());
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// UIConfig

serde::DResult<UIConfig> UIConfig::read(serde::Ctx& c, const doc::Node& n) {
  UIConfig u;
  auto r_components = [&](const doc::Node& v) -> DStatus {
    // Each element is converted before the next is read; the file shape is
    // never kept.
    u.components = TRY(serde::read_opt_list<UIComponent>(c, v, UIComponent::read_json));
    return {};
  };
  auto r_requires = [&](const doc::Node& v) -> DStatus { u.requires_input = TRY(serde::read_opt_bool(c, v)); return {}; };
  TRY(serde::read_record(c, n, "UIConfig", {
    {"components", r_components},
    {"requires_input", r_requires},
  }));
  return u;
}

doc::Node UIConfig::to_yaml_node() const {
  doc::Node m = doc::Node::map();
  if (components) {
    doc::Node seq = doc::Node::seq();
    for (const auto& comp : *components) seq.push(comp.to_yaml().to_yaml_node());
    m.add("components", std::move(seq));
  }
  if (requires_input) m.add("requires_input", doc::Node::boolean(*requires_input));
  return m;
}

doc::Node UIConfig::to_json() const {
  doc::Node m = doc::Node::map();
  if (components) {
    doc::Node seq = doc::Node::seq();
    for (const auto& comp : *components) seq.push(comp.to_json());
    m.add("components", std::move(seq));
  }
  if (requires_input) m.add("requires_input", doc::Node::boolean(*requires_input));
  return m;
}

FieldRuleErrors UIConfig::validate() const {
  FieldRuleErrors e;
  if (components)
    for (size_t i = 0; i < components->size(); ++i)
      e.add_list_entry("components", i, (*components)[i].validate());
  return e;
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(UIConfig, "procedure::schema", "ProcedureUiConfig", ZR_NODOC,
            return record({
                opt_null("components", list(c.reference<UIComponent>())),
                opt_null("requires_input", boolean(),
                         {"Override whether this UI requires user input (shows Continue button).",
                          "If not set, auto-detected from component types."}),
            });)
ZR_DESCRIBE(UIComponent, "procedure::schema", "ProcedureUiComponent", ZR_NODOC,
            return record({
                req("type", c.reference<UIComponentType>()),
                req("key", text()),
                opt_null("label", text()),
                opt_null("description", text()),
                opt_null("placeholder", text()),
                opt("required", boolean()),
                opt_null("bind", text()),
                opt_null("default_value", c.reference<ComponentValue>()),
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
                opt_null("options", list(c.reference<SelectOption>())),
                opt_null("columns", u32()),
                opt_null("width", text()),
                opt_null("height", text()),
                opt_null("aspect", text()),
                opt_null("fit", text()),
                opt_null("size", c.reference<TextSize>()),
                opt_null("color", c.reference<TextColor>()),
                opt_null("font", c.reference<FontFamily>()),
            });)

}  // namespace zr::procedure::schema
