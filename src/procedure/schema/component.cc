/*
 * Converts the small component types between document nodes and the model. Enumerations go through
 * name tables in which a member's position is its numeric value, so reading finds an index and
 * writing uses it. SelectOption is driven by one field table, shared by its reader, writer, length
 * rules and exported description, while ComponentValue picks its alternative from the kind of the
 * node. Reading and validating are separate steps: the caller calls validate() on the finished
 * option.
 */
#include "procedure/schema/component.h"

#include <tuple>
#include <utility>

#include "contract/describe.h"
#include "procedure/schema/text_field.h"
#include "procedure/schema/validator.h"
#include "serde/fields.h"

namespace zr::procedure::schema {
namespace {

// Casts the position of the matched name straight to the enumerator, so each name array must keep
// the order of its enum: "switch" is at index 2, which is UIComponentType::Switch. TRY passes a
// read error on to the caller, and enum_name is the type shown in that error.
template <class E, size_t N>
serde::DResult<E> read_named(serde::Ctx& c, const doc::Node& n,
                             const std::array<std::string_view, N>& names,
                             std::string_view enum_name) {
  size_t index = TRY(serde::read_enum(c, n, names, enum_name));
  return static_cast<E>(index);
}

}  // namespace

// The type must be a declared member, because the array access does not check its range.
std::string_view to_string(UIComponentType type) {
  return kUIComponentTypeNames[static_cast<size_t>(type)];
}

// Uses the second table, which has to be kept in step with the enum as well; the CamelCase form is
// not accepted when reading.
std::string_view member_name(UIComponentType type) {
  return kUIComponentTypeMemberNames[static_cast<size_t>(type)];
}

// Relies on the inputs coming first in the enum: ImageChecklist is 10, so 0 to 10 are inputs and
// Text, at 11, is not. An input kind added after ImageChecklist would need this bound moved.
bool is_input(UIComponentType type) { return type <= UIComponentType::ImageChecklist; }

// The three style enums also count from zero without gaps, so TextSize::Xl2, with value 5, gives
// "2xl".
std::string_view to_string(TextSize size) { return kTextSizeNames[static_cast<size_t>(size)]; }
std::string_view to_string(TextColor color) { return kTextColorNames[static_cast<size_t>(color)]; }
std::string_view to_string(FontFamily font) { return kFontFamilyNames[static_cast<size_t>(font)]; }

serde::DResult<UIComponentType> read_ui_component_type(serde::Ctx& c, const doc::Node& n) {
  return read_named<UIComponentType>(c, n, kUIComponentTypeNames, "UIComponentType");
}

serde::DResult<TextSize> read_text_size(serde::Ctx& c, const doc::Node& n) {
  return read_named<TextSize>(c, n, kTextSizeNames, "TextSize");
}

serde::DResult<TextColor> read_text_color(serde::Ctx& c, const doc::Node& n) {
  return read_named<TextColor>(c, n, kTextColorNames, "TextColor");
}

serde::DResult<FontFamily> read_font_family(serde::Ctx& c, const doc::Node& n) {
  return read_named<FontFamily>(c, n, kFontFamilyNames, "FontFamily");
}

// ---------------------------------------------------------------------------
// SelectOption

namespace {

// The order here is the order of the written keys and of the reported errors: an option with
// neither value nor label is reported as missing `value`. "Required" asks for the key only, so an
// empty text passes.
constexpr auto kSelectOptionFields = std::tuple{
    serde::field("value", &SelectOption::value, trimmed_text).required().max_len(200),
    serde::field("label", &SelectOption::label, trimmed_text).required().max_len(200),
    serde::field("image", &SelectOption::image, serde::text).max_len(500),
};

}  // namespace

serde::DResult<SelectOption> SelectOption::read(serde::Ctx& c, const doc::Node& n) {
  return serde::read_as<SelectOption>(c, n, "SelectOption", kSelectOptionFields);
}

doc::Node SelectOption::to_yaml_node() const {
  return serde::to_tree(*this, kSelectOptionFields, doc::Format::Yaml);
}

// The YAML tree serves for JSON because the fields are all texts, which look the same in both.
doc::Node SelectOption::to_json() const { return to_yaml_node(); }

// Checks the option as it is now, so options built in code can be checked too. An empty result
// means that the rules hold.
FieldRuleErrors SelectOption::validate() const { return check_fields(*this, kSelectOptionFields); }

// ---------------------------------------------------------------------------
// ComponentValue

serde::DResult<ComponentValue> ComponentValue::read(serde::Ctx& c, const doc::Node& n) {
  // The node's resolved kind decides: in YAML only plain scalars resolve to
  // booleans and numbers; quoted scalars and other plain text are Strings.
  switch (n.kind) {
    case doc::Kind::Bool: return ComponentValue{n.b};
    // Integers and floats share one alternative: 5 is held as 5.0 and is written that way.
    // Integers beyond 2^53 may be rounded, as a double cannot hold them all.
    case doc::Kind::UInt:
    case doc::Kind::Int:
    case doc::Kind::Float: return ComponentValue{n.as_f64()};
    case doc::Kind::String: return ComponentValue{n.text};
    // The loop stops at the first item that is not a text, and the size comparison then tells
    // whether it got through. For [a, 1] it holds one text against two items, so the list is
    // refused as a whole. An empty list compares 0 with 0 and becomes an empty Array.
    case doc::Kind::Seq: {
      Array texts;
      texts.reserve(n.items.size());
      for (const doc::Node& item : n.items) {
        if (item.kind != doc::Kind::String) break;
        texts.push_back(item.text);
      }
      if (texts.size() == n.items.size()) return ComponentValue{std::move(texts)};
      break;
    }
    case doc::Kind::Null:
    case doc::Kind::Map: break;
  }
  // The error is given for the whole value and not for the list item that did not fit.
  return std::unexpected(c.untagged(n, "ComponentValue"));
}

doc::Node ComponentValue::to_yaml_node() const {
  // std::get cannot throw here as long as Kind and the variant list their alternatives in the same
  // order.
  switch (kind()) {
    case Kind::Boolean: return doc::Node::boolean(std::get<bool>(value));
    case Kind::Number: return doc::Node::f64(std::get<double>(value));
    case Kind::String: return doc::Node::string(std::get<std::string>(value));
    case Kind::Array: {
      doc::Node seq = doc::Node::seq();
      for (const auto& text : std::get<Array>(value)) seq.push(doc::Node::string(text));
      return seq;
    }
  }
  // Reached only when no alternative is held, as after an assignment that threw: the index is then
  // variant_npos, which becomes 255 as a Kind and matches no case.
  return doc::Node::null();
}

// The JSON writer turns non-finite floats into null; the tree is the same.
doc::Node ComponentValue::to_json() const { return to_yaml_node(); }

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(TextSize, "procedure::schema", "TextSize", ZR_NODOC,
            return string_enum(kTextSizeNames);)
ZR_DESCRIBE(TextColor, "procedure::schema", "TextColor", ZR_NODOC,
            return string_enum(kTextColorNames);)
ZR_DESCRIBE(FontFamily, "procedure::schema", "FontFamily", ZR_NODOC,
            return string_enum(kFontFamilyNames);)
ZR_DESCRIBE(ComponentValue, "procedure::schema", "ProcedureComponentValue", ZR_NODOC,
            return untagged({
                member("Boolean", boolean()),
                member("Number", f64()),
                member("String", text()),
                member("Array", list(text())),
            });)
ZR_DESCRIBE(UIComponentType, "procedure::schema", "UIComponentType", ZR_NODOC,
            return string_enum(kUIComponentTypeNames);)
ZR_DESCRIBE(SelectOption, "procedure::schema", "SelectOption", ZR_NODOC,
            return record(serde::describe_fields(c, kSelectOptionFields));)

}  // namespace zr::procedure::schema
