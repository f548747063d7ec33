// File: procedure/schema/ui.h
//
// The operator form of a phase: UIConfig (its components and an optional
// override of whether it waits for the operator) and UIComponent (one input
// or display element).
//
// A component has a file shape, UIComponentYaml, whose `key` may be absent,
// and a model, UIComponent, whose `key` is always set. Every component list
// (from YAML or from the front end's JSON) is read element by element as
// UIComponentYaml and converted at once, so only the model is held and key
// derivation and trimming apply to both formats. Writing always states
// `type`, `key`, `required` and `trim`; every other key only when present.
//
// The field rules check lengths and the key; the value checks of `width`,
// `aspect` and `fit`, and the strict loader's per-component checks, are
// separate (validate_width/aspect/fit, load_time_check). Plain values; pure
// functions, safe on any thread.
//
// Example:
//   UIConfig ui = TRY(UIConfig::read(c, node));
//   if (ui.components)
//     for (const auto& comp : *ui.components)
//       if (auto msg = load_time_check(comp)) return *msg;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contract/described.h"
#include "doc/node.h"
#include "procedure/schema/component.h"
#include "procedure/schema/field_rules.h"
#include "serde/decode.h"

namespace zr::procedure::schema {

// UIComponentMembers
//
// The members both shapes of a component share, in their written order.
// `Key` is the type of `key`: optional in the file shape, a text in the
// model.
template <class Key>
struct UIComponentMembers {
  UIComponentType type = UIComponentType::TextInput;
  Key key;
  std::optional<std::string> label;
  std::optional<std::string> description;
  std::optional<std::string> placeholder;
  bool required = false;
  std::optional<std::string> bind;
  std::optional<ComponentValue> default_value;
  std::optional<uint32_t> min_length;
  std::optional<uint32_t> max_length;
  std::optional<std::string> pattern;
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
  bool trim = true;
  std::optional<uint32_t> rows;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> step;
  std::optional<std::vector<SelectOption>> options;
  std::optional<uint32_t> columns;
  std::optional<std::string> width;
  std::optional<std::string> height;
  std::optional<std::string> aspect;
  std::optional<std::string> fit;
  std::optional<TextSize> size;
  std::optional<TextColor> color;
  std::optional<FontFamily> font;

  bool operator==(const UIComponentMembers&) const = default;
};

// UIComponentYaml
//
// A component as the file (and the front end's JSON) writes it. Reading
// trims `label`, `description`, `placeholder`, `prefix` and `suffix` (a text
// that is then empty is absent); every other text is kept as written.
// `required` defaults to false and `trim` to true, and both refuse null.
// Integer keys take 0..4294967295.
struct UIComponentYaml : UIComponentMembers<std::optional<std::string>> {
  static serde::DResult<UIComponentYaml> read(serde::Ctx& c, const doc::Node& node);
  doc::Node to_yaml_node() const;

  bool operator==(const UIComponentYaml&) const = default;
};

// UIComponent
//
// The model of a component: the file shape with `key` always set. Keys are
// not made unique within a form.
struct UIComponent : UIComponentMembers<std::string> {
  // UIComponent::from()
  //
  // Moves every field over; an absent `key` is derived from `label` when
  // present, else from the type's member name, through
  // to_python_identifier ("Serial Number" -> "serial_number",
  // ArtificialHorizon -> "artificialhorizon"). A present key, even empty or
  // padded, is kept.
  static UIComponent from(UIComponentYaml y);
  UIComponentYaml to_yaml() const;
  // Same keys, order and omissions as the YAML form.
  doc::Node to_json() const;
  // UIComponent::read_json()
  //
  // One element of a component list: read as the file shape and converted.
  // Serves YAML (Ctx says which) as well as the front end's JSON.
  static serde::DResult<UIComponent> read_json(serde::Ctx& c, const doc::Node& node);

  // Length rules of the texts, the key's identifier rule, and each option's
  // rules under `options`.
  FieldRuleErrors validate() const;

  // Value checks: nothing when acceptable, else the message naming the key
  // and quoting the stored (untrimmed) value. All three trim before
  // checking; an absent value passes, and so does an empty `aspect`/`fit`.
  std::optional<std::string> validate_fit() const;
  std::optional<std::string> validate_aspect() const;
  // A percentage in (0, 100]: "50%", "100%", "1e1%".
  std::optional<std::string> validate_width() const;

  bool operator==(const UIComponent&) const = default;
};

// load_time_check()
//
// The strict loader's checks of one component, after the field rules:
// width, aspect, fit, then at most 12 options on an image choice or image
// check list. Returns the first failure's message, used without a prefix.
std::optional<std::string> load_time_check(const UIComponent& component);

// UIConfig
//
// The `ui` section of a phase, one shape for file and model. Null for
// either key is absent; an empty `components` list stays empty and is
// written back. Writes `components` when present, then `requires_input`
// when present (both absent: an empty mapping). A null `ui` is the phase's
// to treat as absent before calling read (in YAML an empty plain value
// would otherwise read as an empty mapping here).
struct UIConfig {
  std::optional<std::vector<UIComponent>> components;
  std::optional<bool> requires_input;

  static serde::DResult<UIConfig> read(serde::Ctx& c, const doc::Node& node);
  doc::Node to_yaml_node() const;
  doc::Node to_json() const;
  // Each component's rules under `components` and its index.
  FieldRuleErrors validate() const;

  bool operator==(const UIConfig&) const = default;
};

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const UIConfig*);
const contract::TypeDesc& describe(const UIComponent*);

}  // namespace zr::procedure::schema
