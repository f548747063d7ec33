// File: procedure/schema/component.h
//
// The small value types an operator-interface component is built from: its
// kind (UIComponentType), the choices of a choice component (SelectOption),
// its untagged default value (ComponentValue), and the text style of a
// `text` component (TextSize, TextColor, FontFamily).
//
// Each has one shape for the procedure file, the model and the model's JSON.
// Enumerations are read and written by their written names only, exact and
// case-sensitive. All are plain values (copies are deep); pure functions,
// safe on any thread.
//
// Example:
//   auto type = TRY(read_ui_component_type(c, node));   // "text_input"
//   bool waits = is_input(type);                          // true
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
#include "procedure/schema/field_rules.h"
#include "serde/decode.h"

namespace zr::procedure::schema {

// UIComponentType
//
// The kind of a component. The first eleven (TextInput .. ImageChecklist)
// are inputs the operator answers, the last four are display elements. The
// order is load-bearing: other layers map members by position.
enum class UIComponentType : uint8_t {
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

// Written names, in member order.
inline constexpr std::array<std::string_view, 15> kUIComponentTypeNames = {
    "text_input", "number_input", "switch",   "textarea",    "radio",
    "select",     "multiselect",  "checklist", "slider",     "image_choice",
    "image_checklist", "text",    "image",    "progress",    "artificial_horizon",
};

// Member names (CamelCase), in member order: the source of a component key
// derived from the type ("TextInput" gives "textinput").
inline constexpr std::array<std::string_view, 15> kUIComponentTypeMemberNames = {
    "TextInput", "NumberInput", "Switch",   "Textarea", "Radio",
    "Select",    "Multiselect", "Checklist", "Slider",  "ImageChoice",
    "ImageChecklist", "Text",   "Image",    "Progress", "ArtificialHorizon",
};

std::string_view to_string(UIComponentType type);
std::string_view member_name(UIComponentType type);

// is_input()
//
// True for the eleven input kinds, whose form waits for the operator.
bool is_input(UIComponentType type);

// TextSize
//
// Text size steps of a `text` component, smallest first; "base" is normal.
enum class TextSize : uint8_t { Xs, Sm, Base, Lg, Xl, Xl2, Xl3, Xl4 };
inline constexpr std::array<std::string_view, 8> kTextSizeNames = {
    "xs", "sm", "base", "lg", "xl", "2xl", "3xl", "4xl",
};
std::string_view to_string(TextSize size);

// TextColor
//
// Text colour of a `text` component; "default" is the interface's normal one.
enum class TextColor : uint8_t {
  Default, Zinc, Red, Orange, Yellow, Green, Lime, Sky, Blue, Violet, Purple, Pink,
};
inline constexpr std::array<std::string_view, 12> kTextColorNames = {
    "default", "zinc", "red",  "orange", "yellow", "green",
    "lime",    "sky",  "blue", "violet", "purple", "pink",
};
std::string_view to_string(TextColor color);

// FontFamily
//
// Font of a `text` component: the interface's normal font or a fixed-width one.
enum class FontFamily : uint8_t { Default, Monospace };
inline constexpr std::array<std::string_view, 2> kFontFamilyNames = {"default", "monospace"};
std::string_view to_string(FontFamily font);

// Enumeration readers: a written name, else "unknown variant `{}`, expected
// ..."; a non-text value fails with the reader's type error ("enum X").
serde::DResult<UIComponentType> read_ui_component_type(serde::Ctx& c, const doc::Node& node);
serde::DResult<TextSize> read_text_size(serde::Ctx& c, const doc::Node& node);
serde::DResult<TextColor> read_text_color(serde::Ctx& c, const doc::Node& node);
serde::DResult<FontFamily> read_font_family(serde::Ctx& c, const doc::Node& node);

// SelectOption
//
// One choice of a choice component. `value` and `label` are required and
// trimmed on reading (an empty result stays a present, empty text); `image`
// is kept exactly as written. Keys it does not declare are dropped.
struct SelectOption {
  std::string value;
  std::string label;
  std::optional<std::string> image;

  static serde::DResult<SelectOption> read(serde::Ctx& c, const doc::Node& node);
  // `value`, `label`, then `image` when present.
  doc::Node to_yaml_node() const;
  doc::Node to_json() const;
  // Lengths: value and label at most 200, image at most 500 characters.
  FieldRuleErrors validate() const;

  bool operator==(const SelectOption&) const = default;
};

// ComponentValue
//
// A component's default value without a tag: a boolean, a number (any
// integer or float, held as a double), a text (not trimmed) or a list of
// texts. Reading tries the kinds in that order; nothing else fits ("data did
// not match any variant of untagged enum ComponentValue"). Any kind is
// accepted on any component type.
// Trap: a non-finite number writes as .inf/.nan in YAML but as null in JSON,
// so it does not survive a JSON round trip.
struct ComponentValue {
  enum class Kind : uint8_t { Boolean, Number, String, Array };
  using Array = std::vector<std::string>;

  // Alternatives in Kind order.
  std::variant<bool, double, std::string, Array> value;

  Kind kind() const { return static_cast<Kind>(value.index()); }

  // Null fits no kind: optional fields treat it as absent before calling.
  static serde::DResult<ComponentValue> read(serde::Ctx& c, const doc::Node& node);
  doc::Node to_yaml_node() const;
  doc::Node to_json() const;

  bool operator==(const ComponentValue&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const TextSize*);
const contract::TypeDesc& describe(const TextColor*);
const contract::TypeDesc& describe(const FontFamily*);
const contract::TypeDesc& describe(const ComponentValue*);
const contract::TypeDesc& describe(const UIComponentType*);
const contract::TypeDesc& describe(const SelectOption*);

}  // namespace zr::procedure::schema
