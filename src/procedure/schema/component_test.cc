/*
 * Pins how the component value types are read and written, down to error wording and positions.
 * Small YAML or JSON texts are parsed to nodes and given to the readers, and results are compared
 * as values, as error texts or as the text written back. The enum tests guard the link between
 * name tables and member order, the SelectOption tests cover trimming, required keys and length
 * rules, and the ComponentValue tests cover the choice of kind. YAML and JSON get separate cases
 * where they differ, since a plain YAML scalar can serve as text and a JSON number cannot.
 */
#include "procedure/schema/component.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "doc/json.h"
#include "doc/yaml.h"
#include "decode_helpers.h"

namespace zr::procedure::schema {
namespace {

using test::error_text;
using test::parse;
using test::read_with;
using test::repeat;

// The value of the single entry of a one-key YAML mapping ("v: ...").
doc::Node yaml_value(std::string_view text) {
  // Parsing inside a mapping lets the text written by a test be fed back unchanged. EXPECT does
  // not stop the helper, so an empty mapping yields a default node instead of an access past the
  // end. The result is a copy and outlives the parsed tree.
  doc::Node m = parse(doc::Format::Yaml, text);
  EXPECT_EQ(m.kind, doc::Kind::Map) << text;
  return m.entries.empty() ? doc::Node{} : m.entries[0].second;
}

TEST(UIComponentType, WrittenNamesMemberNamesAndInputKinds) {
  // Walks all 15 positions and demands that reading name i gives member i and that writing it
  // gives the name back. Swapping two names in the table, or two members in the enum, fails here.
  for (size_t i = 0; i < kUIComponentTypeNames.size(); ++i) {
    serde::Ctx c(doc::Format::Yaml);
    auto type = read_ui_component_type(c, parse(doc::Format::Yaml, kUIComponentTypeNames[i]));
    ASSERT_TRUE(type.has_value()) << kUIComponentTypeNames[i];
    EXPECT_EQ(static_cast<size_t>(*type), i);
    EXPECT_EQ(to_string(*type), kUIComponentTypeNames[i]);
    // Positions 0 to 10 are the inputs, so a kind inserted among them or moved out of them breaks
    // this line.
    EXPECT_EQ(is_input(*type), i < 11) << kUIComponentTypeNames[i];
  }
  // Samples at the start, at the last input and at the end of the second table, where a shifted
  // entry would show.
  EXPECT_EQ(member_name(UIComponentType::TextInput), "TextInput");
  EXPECT_EQ(member_name(UIComponentType::ImageChecklist), "ImageChecklist");
  EXPECT_EQ(member_name(UIComponentType::ArtificialHorizon), "ArtificialHorizon");
  EXPECT_FALSE(is_input(UIComponentType::Text));
}

TEST(UIComponentType, OnlyExactWrittenNamesAreRead) {
  // The error lists the names in table order, so adding or moving a kind changes this text too.
  const std::string expected =
      ", expected one of `text_input`, `number_input`, `switch`, `textarea`, `radio`, `select`, "
      "`multiselect`, `checklist`, `slider`, `image_choice`, `image_checklist`, `text`, `image`, "
      "`progress`, `artificial_horizon` at line 1 column 1";
  // Near misses in case and separator, together with the member name and the form used for derived
  // keys. None is accepted as an alias.
  for (std::string_view name : {"TextInput", "TEXT_INPUT", "Text_input", "text-input", "textinput"}) {
    EXPECT_EQ(error_text(read_with(doc::Format::Yaml, name, read_ui_component_type)),
              "unknown variant `" + std::string(name) + "`" + expected);
  }
}

TEST(TextStyle, NamesReadExactlyWithCase) {
  struct Case {
    std::string_view text;
    std::string error;  // empty: read
  } sizes[] = {
      {"xs", ""}, {"base", ""}, {"2xl", ""}, {"4xl", ""},
      {"2XL", "unknown variant `2XL`, expected one of `xs`, `sm`, `base`, `lg`, `xl`, `2xl`, `3xl`, `4xl` at line 1 column 1"},
      {"5xl", "unknown variant `5xl`, expected one of `xs`, `sm`, `base`, `lg`, `xl`, `2xl`, `3xl`, `4xl` at line 1 column 1"},
  };
  // error_text gives "(no error)" for a successful read, so an empty error in the table is turned
  // into that before comparing.
  for (const auto& s : sizes) {
    std::string got = error_text(read_with(doc::Format::Yaml, s.text, read_text_size));
    EXPECT_EQ(got, s.error.empty() ? "(no error)" : s.error) << s.text;
  }
  serde::Ctx c(doc::Format::Yaml);
  // The member is called Xl2 because an identifier cannot start with a digit, so the name and its
  // member are checked in both directions.
  EXPECT_EQ(*read_text_size(c, parse(doc::Format::Yaml, "2xl")), TextSize::Xl2);
  EXPECT_EQ(to_string(TextSize::Xl2), "2xl");

  const std::string colors =
      ", expected one of `default`, `zinc`, `red`, `orange`, `yellow`, `green`, `lime`, `sky`, "
      "`blue`, `violet`, `purple`, `pink` at line 1 column 1";
  EXPECT_EQ(error_text(read_with(doc::Format::Yaml, "Red", read_text_color)), "unknown variant `Red`" + colors);
  EXPECT_EQ(error_text(read_with(doc::Format::Yaml, "cyan", read_text_color)), "unknown variant `cyan`" + colors);
  EXPECT_EQ(*read_text_color(c, parse(doc::Format::Yaml, "pink")), TextColor::Pink);

  // With just two names the message says "expected `default` or `monospace`" and not "expected one
  // of".
  EXPECT_EQ(error_text(read_with(doc::Format::Yaml, "mono", read_font_family)),
            "unknown variant `mono`, expected `default` or `monospace` at line 1 column 1");
  EXPECT_EQ(*read_font_family(c, parse(doc::Format::Yaml, "monospace")), FontFamily::Monospace);

  // JSON names must be strings.
  EXPECT_EQ(error_text(read_with(doc::Format::Json, "5", read_text_size)),
            "invalid type: integer `5`, expected enum TextSize at line 1 column 1");
}

TEST(SelectOption, ValueAndLabelAreTrimmedImageIsKept) {
  serde::Ctx c(doc::Format::Yaml);
  auto o = SelectOption::read(
      c, parse(doc::Format::Yaml, "value: '  a  '\nlabel: \"\\u3000Label A \"\nimage: ' pic.png '\nextra: [1]\n"));
  ASSERT_TRUE(o.has_value()) << o.error().to_string();
  EXPECT_EQ(*o, (SelectOption{"a", "Label A", " pic.png "}));
  // The image keeps its outer spaces, so the YAML writer has to quote it; plain text would lose
  // them on the next read.
  EXPECT_EQ(doc::write_yaml(o->to_yaml_node()), "value: a\nlabel: Label A\nimage: \" pic.png \"\n");
  EXPECT_EQ(doc::write_json(o->to_json()), R"({"value":"a","label":"Label A","image":" pic.png "})");

  // Any YAML scalar is text; empty texts stay present; null image is absent.
  o = SelectOption::read(c, parse(doc::Format::Yaml, "value: 1\nlabel: ''\nimage: ~\n"));
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(*o, (SelectOption{"1", "", std::nullopt}));
  // An empty label passes because the rules set a maximum length and no minimum.
  EXPECT_TRUE(o->validate().empty());
  // The value 1 was read as text and is written in quotes, so it stays a text when read again.
  EXPECT_EQ(doc::write_yaml(o->to_yaml_node()), "value: \"1\"\nlabel: \"\"\n");

  o = SelectOption::read(c, parse(doc::Format::Yaml, "value: x\nlabel: y\nimage: ''\n"));
  ASSERT_TRUE(o.has_value());
  // An empty image is present and empty, unlike the null image above, which is absent.
  EXPECT_EQ(o->image, "");
}

TEST(SelectOption, ReaderErrors) {
  // Reading through a list puts the index, such as "[0]", in front of the error, as it appears for
  // a component's options.
  auto read_list = [](serde::Ctx& c, const doc::Node& n) {
    return serde::read_list<SelectOption>(c, n, SelectOption::read);
  };
  struct Case {
    doc::Format format;
    std::string_view text;
    std::string error;
  } cases[] = {
      {doc::Format::Yaml, "- label: x\n", "[0]: missing field `value` at line 1 column 3"},
      {doc::Format::Yaml, "- value: x\n", "[0]: missing field `label` at line 1 column 3"},
      {doc::Format::Yaml, "- {}\n", "[0]: missing field `value` at line 1 column 3"},
      {doc::Format::Yaml, "-\n", "[0]: missing field `value` at line 1 column 2"},
      {doc::Format::Yaml, "- value: a\n  label: b\n  value: c\n", "[0]: duplicate field `value` at line 3 column 3"},
      {doc::Format::Yaml, "- x\n", "[0]: invalid type: string \"x\", expected struct SelectOption at line 1 column 3"},
      {doc::Format::Yaml, "- 5\n", "[0]: invalid type: integer `5`, expected struct SelectOption at line 1 column 3"},
      {doc::Format::Yaml, "- ~\n", "[0]: invalid type: unit value, expected struct SelectOption at line 1 column 3"},
      {doc::Format::Json, R"([{"value": 5, "label": "x"}])", "[0].value: invalid type: integer `5`, expected a string at line 1 column 12"},
      {doc::Format::Json, R"([true])", "[0]: invalid type: boolean `true`, expected struct SelectOption at line 1 column 5"},
  };
  for (const auto& k : cases) EXPECT_EQ(error_text(read_with(k.format, k.text, read_list)), k.error) << k.text;
}

TEST(SelectOption, LengthRulesCountCharacters) {
  // "é" takes two bytes in UTF-8, so 200 of them are 400 bytes and still pass. A limit counted in
  // bytes would refuse this text.
  const std::string e200 = repeat("\xC3\xA9", 200);  // "é"
  const std::string e201 = repeat("\xC3\xA9", 201);
  EXPECT_TRUE((SelectOption{e200, e200, repeat("a", 500)}).validate().empty());

  // All three fields are one character too long, and all three are reported, in the order of the
  // field table; validation does not stop at the first.
  auto errors = SelectOption{e201, e201, repeat("a", 501)}.validate();
  EXPECT_EQ(errors.paths(), (std::vector<std::string>{"value", "label", "image"}));
  EXPECT_EQ(errors.to_text(),
            "value: Validation error: length [{\"max\": Number(200), \"value\": String(\"" + e201 + "\")}]\n"
            "label: Validation error: length [{\"max\": Number(200), \"value\": String(\"" + e201 + "\")}]\n"
            "image: Validation error: length [{\"max\": Number(500), \"value\": String(\"" + repeat("a", 501) + "\")}]");
}

TEST(ComponentValue, KindsAreTriedInOrder) {
  using K = ComponentValue::Kind;
  // Quotes decide the kind: 5 is a number and '5' a text, and texts keep their padding. A plain
  // yes is a text here, yet it is quoted when written. Infinity survives in YAML but becomes null
  // in JSON.
  struct Case {
    std::string_view yaml;  // the value of "v: ..."
    ComponentValue expected;
    std::string written_yaml;
    std::string written_json;
  } cases[] = {
      {"true", {true}, "v: true\n", R"({"v":true})"},
      {"False", {false}, "v: false\n", R"({"v":false})"},
      {"5", {5.0}, "v: 5.0\n", R"({"v":5.0})"},
      {"-3", {-3.0}, "v: -3.0\n", R"({"v":-3.0})"},
      {"2.5", {2.5}, "v: 2.5\n", R"({"v":2.5})"},
      {"'5'", {std::string("5")}, "v: \"5\"\n", R"({"v":"5"})"},
      {"\"true\"", {std::string("true")}, "v: \"true\"\n", R"({"v":"true"})"},
      {"' padded '", {std::string(" padded ")}, "v: \" padded \"\n", R"({"v":" padded "})"},
      {"''", {std::string()}, "v: \"\"\n", R"({"v":""})"},
      {"hello world", {std::string("hello world")}, "v: hello world\n", R"({"v":"hello world"})"},
      {"[a, ' b']", {ComponentValue::Array{"a", " b"}}, "v:\n  - a\n  - \" b\"\n", R"({"v":["a"," b"]})"},
      {"['1', yes]", {ComponentValue::Array{"1", "yes"}}, "v:\n  - \"1\"\n  - \"yes\"\n", R"({"v":["1","yes"]})"},
      {"[]", {ComponentValue::Array{}}, "v: []\n", R"({"v":[]})"},
      {".inf", {std::numeric_limits<double>::infinity()}, "v: .inf\n", R"({"v":null})"},
      {"-.inf", {-std::numeric_limits<double>::infinity()}, "v: -.inf\n", R"({"v":null})"},
  };
  for (const auto& k : cases) {
    serde::Ctx c(doc::Format::Yaml);
    auto v = ComponentValue::read(c, yaml_value("v: " + std::string(k.yaml)));
    ASSERT_TRUE(v.has_value()) << k.yaml << ": " << v.error().to_string();
    EXPECT_EQ(*v, k.expected) << k.yaml;
    // Wrapped under the key v again, so that yaml_value can parse the written text for the round
    // trip below.
    const std::string yaml_text = doc::write_yaml(doc::Node::map().add("v", v->to_yaml_node()));
    EXPECT_EQ(yaml_text, k.written_yaml) << k.yaml;
    EXPECT_EQ(doc::write_json(doc::Node::map().add("v", v->to_json())), k.written_json) << k.yaml;
    // What is written reads back as the same value.
    auto back = ComponentValue::read(c, yaml_value(yaml_text));
    ASSERT_TRUE(back.has_value()) << yaml_text;
    // Compares values and not texts: 5 is written as 5.0 and still reads back as the same double.
    EXPECT_EQ(*back, *v) << yaml_text;
  }

  // NaN needs its own check, because it is not equal to itself and the comparisons in the loop
  // above would fail.
  serde::Ctx c(doc::Format::Yaml);
  auto nan = ComponentValue::read(c, yaml_value("v: .nan"));
  ASSERT_TRUE(nan.has_value());
  ASSERT_EQ(nan->kind(), K::Number);
  EXPECT_TRUE(std::isnan(std::get<double>(nan->value)));
  EXPECT_EQ(doc::write_yaml(doc::Node::map().add("v", nan->to_yaml_node())), "v: .nan\n");
}

// JSON states its kinds outright, so "5" in quotes stays a text and the bare 5 becomes the number
// 5.0.
TEST(ComponentValue, JsonKindsMapOneToOne) {
  struct Case {
    std::string_view json;
    ComponentValue expected;
  } cases[] = {
      {"true", {true}},
      {"5", {5.0}},
      {"-3", {-3.0}},
      {"2.5", {2.5}},
      {R"("5")", {std::string("5")}},
      {R"(["a","b"])", {ComponentValue::Array{"a", "b"}}},
      {"[]", {ComponentValue::Array{}}},
  };
  for (const auto& k : cases) {
    serde::Ctx c(doc::Format::Json);
    auto v = ComponentValue::read(c, parse(doc::Format::Json, k.json));
    ASSERT_TRUE(v.has_value()) << k.json;
    EXPECT_EQ(*v, k.expected) << k.json;
  }
}

// One item that is not a text spoils the whole list, whether it is a number, a null or another
// list, and the position is the start of the list, not the item. A mapping is refused too. The
// JSON null is reported at column 4, its last character.
TEST(ComponentValue, AnythingElseMatchesNoKind) {
  const std::string msg = "data did not match any variant of untagged enum ComponentValue";
  struct Case {
    doc::Format format;
    std::string_view text;
    std::string error;
  } cases[] = {
      {doc::Format::Yaml, "[a, 1]", msg + " at line 1 column 1"},
      {doc::Format::Yaml, "[1]", msg + " at line 1 column 1"},
      {doc::Format::Yaml, "[a, ~]", msg + " at line 1 column 1"},
      {doc::Format::Yaml, "[a, [b]]", msg + " at line 1 column 1"},
      {doc::Format::Yaml, "{a: b}", msg + " at line 1 column 1"},
      {doc::Format::Json, R"(["a", 1])", msg + " at line 1 column 1"},
      {doc::Format::Json, R"({"a": "b"})", msg + " at line 1 column 1"},
      {doc::Format::Json, "null", msg + " at line 1 column 4"},
  };
  for (const auto& k : cases)
    EXPECT_EQ(error_text(read_with(k.format, k.text, ComponentValue::read)), k.error) << k.text;
}

}  // namespace
}  // namespace zr::procedure::schema
