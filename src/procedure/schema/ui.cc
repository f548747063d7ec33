/*
 * Reads, writes, converts, checks and describes the user interface part of a procedure, driven by
 * tables that list each field once with its rules. A component is first read in its file shape,
 * where the key may be missing, and `UIComponent::from` then settles the key and moves the other
 * fields into the model. `validate` applies the rules held in the tables. `load_time_check` adds
 * those a table entry does not hold, such as the range of a percentage width, and stops at the
 * first message.
 */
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
#include "procedure/schema/validator.h"
#include "serde/fields.h"
#include "python/identifier.h"

namespace zr::procedure::schema {
namespace {

// The fields of both shapes of a component, in their written order. Only
// `key` differs: optional in the file shape, always set (and exported as
// always present) in the model. YAML and JSON share one tree (the writers
// lay out floats).
template <class R>
constexpr auto kComponentFields = std::tuple{
    serde::field("type", &R::type, serde::enumeration<UIComponentType, read_ui_component_type>).required(),
    serde::field("key", &R::key, serde::text).required_if(std::is_same_v<R, UIComponent>).len(1, 100).identifier(),
    serde::field("label", &R::label, trimmed_text).max_len(200),
    serde::field("description", &R::description, trimmed_text).max_len(1000),
    serde::field("placeholder", &R::placeholder, trimmed_text).max_len(200),
    serde::field("required", &R::required, serde::boolean),
    serde::field("bind", &R::bind, serde::text).max_len(200),
    serde::field("default_value", &R::default_value, serde::record<ComponentValue>),
    serde::field("min_length", &R::min_length, serde::u32),
    serde::field("max_length", &R::max_length, serde::u32),
    serde::field("pattern", &R::pattern, serde::text).max_len(500),
    serde::field("prefix", &R::prefix, trimmed_text).max_len(50),
    serde::field("suffix", &R::suffix, trimmed_text).max_len(50),
    serde::field("trim", &R::trim, serde::boolean),
    serde::field("rows", &R::rows, serde::u32),
    serde::field("min", &R::min, serde::f64),
    serde::field("max", &R::max, serde::f64),
    serde::field("step", &R::step, serde::f64),
    serde::field("options", &R::options, serde::list_of(serde::record<SelectOption>)).nested(),
    serde::field("columns", &R::columns, serde::u32),
    serde::field("width", &R::width, serde::text).max_len(50),
    serde::field("height", &R::height, serde::text).max_len(50),
    serde::field("aspect", &R::aspect, serde::text).max_len(50),
    serde::field("fit", &R::fit, serde::text).max_len(50),
    serde::field("size", &R::size, serde::enumeration<TextSize, read_text_size>),
    serde::field("color", &R::color, serde::enumeration<TextColor, read_text_color>),
    serde::field("font", &R::font, serde::enumeration<FontFamily, read_font_family>),
};

// Reading, writing, validation and the exported description all use this table, so a field added
// or renamed here changes in all of them together.
constexpr auto kUiConfigFields = std::tuple{
    // Each element is converted before the next is read; the file shape is
    // never kept.
    serde::field("components", &UIConfig::components,
                 serde::list_of(serde::record<UIComponent, UIComponent::read_json>)).nested(),
    serde::field("requires_input", &UIConfig::requires_input, serde::boolean)
        .doc("Override whether this UI requires user input (shows Continue button).",
             "If not set, auto-detected from component types."),
};


// Only `a` is lowered, so `b` must already be lower case: ("INF", "inf") matches, but ("inf",
// "INF") does not.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Compares the character directly, so the locale plays no part and bytes above 0x7F need no cast,
// as they would with std::isdigit.
bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// parse_float_text()
//
// A standard decimal float text, nothing around it: an optional sign, then
// "inf", "infinity" or "nan" in any case, or digits with an optional
// fraction (one side of the point may be empty, not both) and an optional
// exponent. Hex forms and blanks are refused, and so is a value beyond the
// range of a double.
std::optional<double> parse_float_text(std::string_view text) {
  // The sign is taken off by hand because std::from_chars refuses a leading '+'. Only one is
  // removed, so "+-5" leaves "-5", which has no digit where the scan starts and is refused.
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ascii_nocase(body, "inf") || equals_ascii_nocase(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (equals_ascii_nocase(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // `digits` counts both sides of the point together, so "5." and ".5" each give 1 and pass, while
  // "." gives 0 and is refused.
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
    // Once an 'e' is seen, at least one exponent digit must follow: "1e" and "1e+" are refused
    // rather than read as 1.
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Whatever the scan did not consume makes the text invalid. For "0x10" it stops at the 'x' with
  // `i` at 1 of 4, which is how hex forms and trailing blanks are refused.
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
  // An exact, case-sensitive comparison; callers trim the text first.
  for (auto n : names)
    if (n == v) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// UIComponentYaml

serde::DResult<UIComponentYaml> UIComponentYaml::read(serde::Ctx& c, const doc::Node& n) {
  // Uses the file shape's table, in which `key` is not required, so a component without one still
  // reads and `UIComponent::from` can derive it.
  return serde::read_as<UIComponentYaml>(c, n, "UIComponentYaml", kComponentFields<UIComponentYaml>);
}

doc::Node UIComponentYaml::to_yaml_node() const {
  return serde::to_tree(*this, kComponentFields<UIComponentYaml>, doc::Format::Yaml);
}

// ---------------------------------------------------------------------------
// UIComponent

UIComponent UIComponent::from(UIComponentYaml y) {
  UIComponent out;
  // The written key wins, then one derived from the label, then one derived from the type's name.
  // This must come before `move_fields`, which receives `y` as an rvalue and may empty the label
  // the key is built from.
  if (y.key) out.key = std::move(*y.key);
  else if (y.label) out.key = python::identifier::to_python_identifier(*y.label);
  else out.key = python::identifier::to_python_identifier(member_name(y.type));
  serde::move_fields(std::move(y), out, kComponentFields<UIComponentYaml>, kComponentFields<UIComponent>);
  return out;
}

UIComponentYaml UIComponent::to_yaml() const {
  UIComponentYaml y;
  // The key is set even where `from` derived it, so reading this shape back yields the same key
  // whatever the label says by then.
  y.key = key;
  // `*this` is const in this method, so the model keeps its values although the helper is called
  // `move_fields`.
  serde::move_fields(*this, y, kComponentFields<UIComponent>, kComponentFields<UIComponentYaml>);
  return y;
}

doc::Node UIComponent::to_json() const {
  return serde::to_tree(*this, kComponentFields<UIComponent>, doc::Format::Yaml);
}

// Goes through the file shape, so a component without a key gets one by the same rule in JSON as
// in YAML. A read error returns before any conversion.
serde::DResult<UIComponent> UIComponent::read_json(serde::Ctx& c, const doc::Node& n) {
  return UIComponent::from(TRY(UIComponentYaml::read(c, n)));
}

// Applies the table's rules only; the width, aspect, fit and option count checks are in
// `load_time_check`, and neither function calls the other.
FieldRuleErrors UIComponent::validate() const { return check_fields(*this, kComponentFields<UIComponent>); }

// Returns a message on failure and nothing when the value is acceptable. The field is read
// untrimmed, so blanks are cut here: " cover " passes, a blank text counts as not set, and "Cover"
// is refused. The message quotes the text as written.
std::optional<std::string> UIComponent::validate_fit() const {
  if (!fit) return std::nullopt;
  std::string_view v = unicode::trim(*fit);
  if (v.empty() || one_of(v, kFits)) return std::nullopt;
  return fmt::format("Component '{}': fit must be one of 'contain', 'cover', 'fill', got '{}'", key, *fit);
}

// Follows the same pattern as `validate_fit`. The names are compared as texts, not as ratios, so
// "16 / 9" and "32/18" are refused.
std::optional<std::string> UIComponent::validate_aspect() const {
  if (!aspect) return std::nullopt;
  std::string_view v = unicode::trim(*aspect);
  if (v.empty() || one_of(v, kAspects)) return std::nullopt;
  return fmt::format(
      "Component '{}': aspect must be one of '16/9', '4/3', '3/4', '2/3', '9/16', 'square', 'auto', got '{}'",
      key, *aspect);
}

// Unlike fit and aspect, a width that is present but blank is an error. "100%" passes and "0%"
// does not, since the range excludes its lower end.
std::optional<std::string> UIComponent::validate_width() const {
  if (!width) return std::nullopt;
  std::string_view v = unicode::trim(*width);
  // The emptiness test must come first, because `back()` on an empty view is undefined.
  if (v.empty() || v.back() != '%')
    return fmt::format("Component '{}': width must be a percentage (e.g. '50%'), got '{}'", key, *width);
  // Only the '%' is cut off, so "50 %" leaves "50 " and is refused for its blank. A text that is
  // not a number gets the same range message as a number outside it.
  auto number = parse_float_text(v.substr(0, v.size() - 1));
  // NaN fails both comparisons and infinity fails the upper one, so "nan%" and "inf%" are refused
  // although `parse_float_text` accepts them.
  if (number && *number > 0.0 && *number <= 100.0) return std::nullopt;
  return fmt::format("Component '{}': width must be between 0% and 100%, got '{}'", key, *width);
}

// Returns the first problem found, in the order width, aspect, fit, option count, or nothing if
// all pass. A component with several faults therefore reports them one at a time.
std::optional<std::string> load_time_check(const UIComponent& comp) {
  if (auto msg = comp.validate_width()) return msg;
  if (auto msg = comp.validate_aspect()) return msg;
  if (auto msg = comp.validate_fit()) return msg;
  // The limit covers these two types only: 12 options pass and 13 are refused. An absent `options`
  // is not an error here.
  bool image_choice = comp.type == UIComponentType::ImageChoice || comp.type == UIComponentType::ImageChecklist;
  if (image_choice && comp.options && comp.options->size() > 12)
    return fmt::format("Component '{}' has {} options (max 12 for image_choice/image_checklist)", comp.key,
                       comp.options->size());
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// UIConfig

serde::DResult<UIConfig> UIConfig::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<UIConfig>(c, n, "UIConfig", kUiConfigFields);
}

doc::Node UIConfig::to_yaml_node() const { return serde::to_tree(*this, kUiConfigFields, doc::Format::Yaml); }

// Builds the same tree as `to_yaml_node`, with identical arguments, so the YAML and JSON forms
// stay alike only while both calls are changed together.
doc::Node UIConfig::to_json() const { return serde::to_tree(*this, kUiConfigFields, doc::Format::Yaml); }

FieldRuleErrors UIConfig::validate() const { return check_fields(*this, kUiConfigFields); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(UIConfig, "procedure::schema", "ProcedureUiConfig", ZR_NODOC,
            return record(serde::describe_fields(c, kUiConfigFields));)
ZR_DESCRIBE(UIComponent, "procedure::schema", "ProcedureUiComponent", ZR_NODOC,
            return record(serde::describe_fields(c, kComponentFields<UIComponent>));)

}  // namespace zr::procedure::schema
