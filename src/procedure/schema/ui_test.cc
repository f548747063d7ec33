/*
 * Checks how the `ui` section of a phase is read, converted, written and validated, with exact
 * expected texts for output and error messages. Input starts as YAML or JSON text, becomes a node
 * through the parse helper, and is read into UIConfig or UIComponent; tests of the value checks
 * build components directly and skip reading. Most expectations sit in case tables whose loop
 * prints the failing input. No state is shared between tests, so they can run in any order.
 */
#include "procedure/schema/ui.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/json.h"
#include "doc/yaml.h"
#include "decode_helpers.h"

namespace zr::procedure::schema {
namespace {

using test::error_text;
using test::length_failure;
using test::parse;
using test::read;
using test::repeat;
using test::string_value;

// Hands back the raw result instead of unwrapping it, so the same helper serves the tests that
// expect a reader error and those that expect a form.
serde::DResult<UIConfig> read_ui(doc::Format format, std::string_view text) { return read<UIConfig>(format, text); }

// One component read from YAML (a mapping of its keys).
UIComponent component(std::string_view yaml) {
  // The context and the parser are both given Yaml, because read_json serves either format and
  // takes the format from the context.
  serde::Ctx c(doc::Format::Yaml);
  auto r = UIComponent::read_json(c, parse(doc::Format::Yaml, yaml));
  // EXPECT is needed here: the ASSERT macros return without a value and so compile only in
  // functions returning void.
  EXPECT_TRUE(r.has_value()) << yaml << ": " << (r ? "" : r.error().to_string());
  // After a failed read the test goes on with a default component, whose key is empty, rather than
  // dereferencing an error. Later comparisons may then fail as well; the message above, which
  // prints the YAML, is the one to look at first.
  return r ? *r : UIComponent{};
}

// A component with only its type and key set (everything else at default).
UIComponent bare(UIComponentType type, std::string key) {
  // Sets the key directly, without from() and its derivation, so the result can stand as an
  // independent expected value for components that were read.
  UIComponent comp;
  comp.type = type;
  comp.key = std::move(key);
  return comp;
}

// A component with no optional field set, which passes both validate() and load_time_check().
// Tests change one field on it, so a reported failure can come only from that field.
UIComponent image(std::string key) { return bare(UIComponentType::Image, std::move(key)); }

// The derived key is "textinput", from the member name TextInput, and not the written type name
// "text_input". Changing which of the two names is used would change the key of each component
// that has neither key nor label.
TEST(UIComponent, BareTypeGetsDefaultsAndWritesFourKeys) {
  UIComponent comp = component("type: text_input\n");
  EXPECT_EQ(comp.key, "textinput");
  EXPECT_FALSE(comp.required);
  EXPECT_TRUE(comp.trim);
  // Comparing the whole struct also shows that every optional field stayed absent, which the three
  // checks before it do not cover.
  EXPECT_EQ(comp, bare(UIComponentType::TextInput, "textinput"));
  // Writing YAML goes through the file shape again, and the derived key is then written like a
  // given one. Reading this output back therefore takes the key as present and derives nothing.
  EXPECT_EQ(doc::write_yaml(comp.to_yaml().to_yaml_node()),
            "type: text_input\nkey: textinput\nrequired: false\ntrim: true\n");
  EXPECT_EQ(doc::write_json(comp.to_json()),
            R"({"type":"text_input","key":"textinput","required":false,"trim":true})");
  EXPECT_TRUE(comp.validate().empty());
  EXPECT_EQ(load_time_check(comp), std::nullopt);
}

// The cases follow the choice of key: a present key wins, then a label, then the type. A label of
// blanks, including the ideographic space U+3000, is trimmed to absent before derivation, so
// "type: number_input" with such a label gives "numberinput". An empty key counts as present and
// stays empty even beside a usable label.
TEST(UIComponent, KeyDerivation) {
  struct Case {
    std::string_view yaml;
    std::string key;
  } cases[] = {
      {"type: text_input\nlabel: Serial Number\n", "serial_number"},
      {"type: text_input\nlabel: '   '\n", "textinput"},
      {"type: number_input\nlabel: \"\\u3000\"\n", "numberinput"},
      {"type: artificial_horizon\n", "artificialhorizon"},
      {"type: image_checklist\n", "imagechecklist"},
      {"type: switch\n", "switch"},
      {"type: select\nkey: chosen\nlabel: Serial Number\n", "chosen"},
      {"type: text_input\nkey: ''\nlabel: Serial Number\n", ""},
      {"type: text_input\nkey: ' k'\n", " k"},
  };
  for (const auto& k : cases) EXPECT_EQ(component(k.yaml).key, k.key) << k.yaml;

  // The front end's JSON gets the same trimming and derivation.
  serde::Ctx c(doc::Format::Json);
  // The label loses its outer blanks first, then "Power On" becomes "power_on". Both results are
  // checked, since the stored label has to be the trimmed one too.
  auto comp = UIComponent::read_json(c, parse(doc::Format::Json, R"({"type":"radio","label":"  Power On "})"));
  ASSERT_TRUE(comp.has_value());
  EXPECT_EQ(comp->key, "power_on");
  EXPECT_EQ(comp->label, "Power On");
}

// Trimming applies to five display texts only. The key, binding, pattern and the size and fit
// texts keep their blanks, so a pattern that relies on a leading space is not altered by reading.
TEST(UIComponent, DisplayTextsAreTrimmedOtherTextsKept) {
  UIComponent comp = component(
      "type: text_input\n"
      "key: ' k '\n"
      "label: '  Label  '\n"
      "description: \"\\u3000Help\\t\"\n"
      "placeholder: '   '\n"
      "bind: ' unit.serial_number '\n"
      "pattern: ' ^a$ '\n"
      "prefix: ' $ '\n"
      "suffix: ' mm '\n"
      "width: ' 50% '\n"
      "height: ' 10px '\n"
      "aspect: ' auto '\n"
      "fit: ' fill '\n");
  EXPECT_EQ(comp.key, " k ");
  EXPECT_EQ(comp.label, "Label");
  EXPECT_EQ(comp.description, "Help");
  // Three blanks trim to nothing, and the field becomes absent instead of holding an empty text.
  EXPECT_EQ(comp.placeholder, std::nullopt);
  EXPECT_EQ(comp.bind, " unit.serial_number ");
  EXPECT_EQ(comp.pattern, " ^a$ ");
  EXPECT_EQ(comp.prefix, "$");
  EXPECT_EQ(comp.suffix, "mm");
  EXPECT_EQ(comp.width, " 50% ");
  EXPECT_EQ(comp.height, " 10px ");
  EXPECT_EQ(comp.aspect, " auto ");
  EXPECT_EQ(comp.fit, " fill ");
  // The padded width, aspect and fit pass because their checks trim a copy for themselves. The
  // padded key is no obstacle here either: the identifier rule belongs to validate(), which this
  // test does not call.
  EXPECT_EQ(load_time_check(comp), std::nullopt);
}

// Sets each key once, in written order, so the text can be compared exactly after a round trip.
// Keys such as `rows` and `min` on an image choice show that the reader does not tie a key to
// particular types. A key added to the component belongs in both expected texts, at its place in
// the order.
TEST(UIComponent, AllKeysRoundTripThroughYamlAndJson) {
  const std::string yaml =
      "type: image_choice\n"
      "key: pick\n"
      "label: Pick one\n"
      "description: Choose the board\n"
      "placeholder: none yet\n"
      "required: true\n"
      "bind: measurements.board\n"
      "default_value: \"12\"\n"
      "min_length: 0\n"
      "max_length: 4294967295\n"
      "pattern: ^[a-z]+$\n"
      "prefix: $\n"
      "suffix: mm\n"
      "trim: false\n"
      "rows: 3\n"
      "min: 0.0\n"
      "max: 100.0\n"
      "step: 0.5\n"
      "options:\n"
      "  - value: a\n"
      "    label: A\n"
      "    image: img/a.png\n"
      "  - value: b\n"
      "    label: B\n"
      "columns: 2\n"
      "width: 50%\n"
      "height: 200px\n"
      "aspect: 16/9\n"
      "fit: cover\n"
      "size: 2xl\n"
      "color: sky\n"
      "font: monospace\n";
  // The extra key is appended only to the input. The written text must equal the original `yaml`,
  // which shows that unknown keys are accepted on reading and not kept.
  UIComponent comp = component(yaml + "unknown: [dropped]\n");
  // The quotes around "12" in the YAML make it a text. It has to stay one, and the writer has to
  // quote it again, or the next read would give a number.
  EXPECT_EQ(comp.default_value, ComponentValue{std::string("12")});
  EXPECT_EQ(comp.max_length, 4294967295u);
  EXPECT_EQ(comp.size, TextSize::Xl2);
  // Option b has no image, so this comparison also covers leaving out an absent key inside a list
  // element.
  EXPECT_EQ(doc::write_yaml(comp.to_yaml().to_yaml_node()), yaml);

  const std::string json = doc::write_json(comp.to_json());
  EXPECT_EQ(json,
            R"({"type":"image_choice","key":"pick","label":"Pick one","description":"Choose the board",)"
            R"("placeholder":"none yet","required":true,"bind":"measurements.board","default_value":"12",)"
            R"("min_length":0,"max_length":4294967295,"pattern":"^[a-z]+$","prefix":"$","suffix":"mm",)"
            R"("trim":false,"rows":3,"min":0.0,"max":100.0,"step":0.5,)"
            R"("options":[{"value":"a","label":"A","image":"img/a.png"},{"value":"b","label":"B"}],)"
            R"("columns":2,"width":"50%","height":"200px","aspect":"16/9","fit":"cover",)"
            R"("size":"2xl","color":"sky","font":"monospace"})");
  serde::Ctx c(doc::Format::Json);
  auto back = UIComponent::read_json(c, parse(doc::Format::Json, json));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  // Equality over the whole struct catches a field lost or changed on the JSON path even where no
  // check above names it.
  EXPECT_EQ(*back, comp);
}

// Null for an optional key means the same as leaving it out, so the null key is derived from the
// type as "text". `required` and `trim` are not given as null here because they refuse it; the
// error table in the next test has those cases.
TEST(UIComponent, JsonNullIsAbsentAndDefaultsApply) {
  serde::Ctx c(doc::Format::Json);
  auto comp = UIComponent::read_json(
      c, parse(doc::Format::Json,
               R"({"type":"text","key":null,"label":null,"size":null,"default_value":null,"options":null})"));
  ASSERT_TRUE(comp.has_value()) << comp.error().to_string();
  EXPECT_EQ(*comp, bare(UIComponentType::Text, "text"));
}

// The whole message is compared: path, reason and position. A YAML position is where the value
// starts: in "  min_length: -1" the value begins at column 15. A repeated key is reported where it
// occurs the second time. The JSON positions are at the value's end: in the last case null fills
// columns 48 to 51 and column 51 is reported. With an error on the form itself the path is left
// out.
TEST(UIComponent, ReaderErrorsNameTheField) {
  struct Case {
    doc::Format format;
    std::string_view text;
    std::string error;
  } cases[] = {
      {doc::Format::Yaml, "components:\n- label: x\n", "components[0]: missing field `type` at line 2 column 3"},
      {doc::Format::Yaml, "components:\n- type: text_input\n  label: a\n  label: b\n",
       "components[0]: duplicate field `label` at line 4 column 3"},
      {doc::Format::Yaml, "components:\n- type: text_input\n  required: ~\n",
       "components[0].required: invalid type: unit value, expected a boolean at line 3 column 13"},
      {doc::Format::Yaml, "components:\n- type: text_input\n  trim:\n",
       "components[0].trim: invalid type: unit value, expected a boolean at line 3 column 8"},
      {doc::Format::Yaml, "components:\n- type: text_input\n  min_length: -1\n",
       "components[0].min_length: invalid value: integer `-1`, expected u32 at line 3 column 15"},
      {doc::Format::Yaml, "components:\n- type: textarea\n  rows: 4294967296\n",
       "components[0].rows: invalid value: integer `4294967296`, expected u32 at line 3 column 9"},
      {doc::Format::Yaml, "components:\n- type: image_choice\n  columns: 2.5\n",
       "components[0].columns: invalid type: floating point `2.5`, expected u32 at line 3 column 12"},
      {doc::Format::Yaml, "components:\n- type: slider\n  min: low\n",
       "components[0].min: invalid type: string \"low\", expected f64 at line 3 column 8"},
      {doc::Format::Yaml, "components:\n- type: Switch\n",
       "components[0].type: unknown variant `Switch`, expected one of `text_input`, `number_input`, "
       "`switch`, `textarea`, `radio`, `select`, `multiselect`, `checklist`, `slider`, `image_choice`, "
       "`image_checklist`, `text`, `image`, `progress`, `artificial_horizon` at line 2 column 9"},
      {doc::Format::Yaml, "components:\n- type: text\n  font: mono\n",
       "components[0].font: unknown variant `mono`, expected `default` or `monospace` at line 3 column 9"},
      {doc::Format::Yaml, "components:\n- type: text\n  default_value: {a: 1}\n",
       "components[0].default_value: data did not match any variant of untagged enum ComponentValue at line 3 column 18"},
      {doc::Format::Yaml, "components:\n- type: radio\n  options: [x]\n",
       "components[0].options[0]: invalid type: string \"x\", expected struct SelectOption at line 3 column 13"},
      {doc::Format::Yaml, "components:\n- hello\n",
       "components[0]: invalid type: string \"hello\", expected struct UIComponentYaml at line 2 column 3"},
      {doc::Format::Yaml, "components: text\n",
       "components: invalid type: string \"text\", expected a sequence at line 1 column 13"},
      {doc::Format::Yaml, "requires_input: yes\n",
       "requires_input: invalid type: string \"yes\", expected a boolean at line 1 column 17"},
      {doc::Format::Yaml, "requires_input: true\nrequires_input: false\n",
       "duplicate field `requires_input` at line 2 column 1"},
      {doc::Format::Yaml, "hello\n", "invalid type: string \"hello\", expected struct UIConfig at line 1 column 1"},
      {doc::Format::Yaml, "5\n", "invalid type: integer `5`, expected struct UIConfig at line 1 column 1"},
      {doc::Format::Json, R"({"components":[{"type":"text_input","label":5}]})",
       "components[0].label: invalid type: integer `5`, expected a string at line 1 column 45"},
      {doc::Format::Json, R"({"components":[{"type":"text_input","required":null}]})",
       "components[0].required: invalid type: null, expected a boolean at line 1 column 51"},
  };
  for (const auto& k : cases) EXPECT_EQ(error_text(read_ui(k.format, k.text)), k.error) << k.text;

  // The bounds of the integer keys are accepted.
  UIComponent comp = component("type: textarea\nmin_length: 0\nrows: 4294967295\n");
  // Together with the refused -1 and 4294967296 in the table above, these two values fix the
  // accepted range exactly at both ends.
  EXPECT_EQ(comp.min_length, 0u);
  EXPECT_EQ(comp.rows, 4294967295u);
}

// Each case gives the input, then the expected YAML, then the expected JSON. A null list
// disappears from the output while an empty list is written back, so the two must not be merged
// into one state. The image case also shows the derived key and both defaults being written for
// each element.
TEST(UIConfig, EmptyMappingAndEmptyListArePreserved) {
  struct Case {
    std::string_view yaml;
    std::string written_yaml;
    std::string written_json;
  } cases[] = {
      {"{}\n", "{}\n", "{}"},
      {"components:\nrequires_input: ~\nother: 1\n", "{}\n", "{}"},
      {"components: []\n", "components: []\n", R"({"components":[]})"},
      {"requires_input: true\n", "requires_input: true\n", R"({"requires_input":true})"},
      {"components:\n- type: image\n- type: image\nrequires_input: false\n",
       "components:\n  - type: image\n    key: image\n    required: false\n    trim: true\n"
       "  - type: image\n    key: image\n    required: false\n    trim: true\nrequires_input: false\n",
       R"({"components":[{"type":"image","key":"image","required":false,"trim":true},)"
       R"({"type":"image","key":"image","required":false,"trim":true}],"requires_input":false})"},
  };
  for (const auto& k : cases) {
    auto ui = read_ui(doc::Format::Yaml, k.yaml);
    // ASSERT ends the test at this point because the lines below dereference the result.
    ASSERT_TRUE(ui.has_value()) << k.yaml << ": " << ui.error().to_string();
    EXPECT_EQ(doc::write_yaml(ui->to_yaml_node()), k.written_yaml) << k.yaml;
    EXPECT_EQ(doc::write_json(ui->to_json()), k.written_json) << k.yaml;
    // Reads the written JSON and compares it with the form that came from YAML. The keys derived
    // in the first read are spelled out in the JSON, so the models are equal without deriving them
    // again.
    auto back = read_ui(doc::Format::Json, k.written_json);
    ASSERT_TRUE(back.has_value()) << k.written_json;
    EXPECT_EQ(*back, *ui) << k.written_json;
  }
  auto empty = read_ui(doc::Format::Yaml, "components: []\n");
  // The optional must hold a list, and that list must be empty; checking only the written text
  // would not show how the model stores it.
  ASSERT_TRUE(empty->components.has_value());
  EXPECT_TRUE(empty->components->empty());

  // Two components with the same derived key are fine at every stage.
  auto twins = read_ui(doc::Format::Yaml, "components:\n- type: image\n- type: image\n");
  // Both components derive the key "image". Neither the field rules nor the per-component load
  // checks compare keys across the form, so a caller that needs unique keys has to check that for
  // itself.
  EXPECT_TRUE(twins->validate().empty());
  for (const auto& comp : *twins->components) EXPECT_EQ(load_time_check(comp), std::nullopt);
}

TEST(UIComponent, FieldRules) {
  // An empty key fails both key rules; a padded key only the identifier rule.
  UIComponent comp = component("type: text_input\nkey: ''\n");
  // Both failures are listed under the single path "key", with the length rule before the
  // identifier rule.
  EXPECT_EQ(comp.validate().to_text(),
            "key: Validation error: length [{\"min\": Number(1), \"max\": Number(100), \"value\": String(\"\")}], "
            "Validation error: invalid_python_identifier [{\"value\": String(\"\")}]");
  comp.key = " k";
  // At two characters " k" is within 1 to 100, which leaves only the identifier rule to fail.
  EXPECT_EQ(comp.validate().to_text(),
            "key: Validation error: invalid_python_identifier [{\"value\": String(\" k\")}]");
  // The letter k repeated is a valid identifier at any length, so the next two checks isolate the
  // upper bound: 100 passes and 101 fails.
  comp.key = repeat("k", 100);
  EXPECT_TRUE(comp.validate().empty());
  comp.key = repeat("k", 101);
  EXPECT_EQ(comp.validate().paths(), std::vector<std::string>{"key"});

  // Each optional text at its bound passes and one character more fails.
  struct Bound {
    std::string_view field;
    std::optional<std::string> UIComponent::*member;
    uint64_t max;
  } bounds[] = {
      {"label", &UIComponent::label, 200},      {"description", &UIComponent::description, 1000},
      {"placeholder", &UIComponent::placeholder, 200}, {"bind", &UIComponent::bind, 200},
      {"pattern", &UIComponent::pattern, 500},  {"prefix", &UIComponent::prefix, 50},
      {"suffix", &UIComponent::suffix, 50},     {"width", &UIComponent::width, 50},
      {"height", &UIComponent::height, 50},     {"aspect", &UIComponent::aspect, 50},
      {"fit", &UIComponent::fit, 50},
  };
  for (const auto& b : bounds) {
    UIComponent c = image("img");
    // The letter takes two bytes in UTF-8, so a label at its bound of 200 letters is 400 bytes
    // long. A rule that counted bytes would refuse it.
    c.*b.member = repeat("\xC3\xA9", b.max);  // multi-byte letters count once
    EXPECT_TRUE(c.validate().empty()) << b.field;
    c.*b.member = repeat("\xC3\xA9", b.max + 1);
    const FieldRuleErrors report = c.validate();
    const auto* errors = report.find(b.field);
    // The pointer is dereferenced right after this, so a missing entry has to end the test here.
    ASSERT_NE(errors, nullptr) << b.field;
    ASSERT_EQ(errors->size(), 1u);
    EXPECT_EQ(failure_text((*errors)[0]),
              length_failure(std::nullopt, b.max, string_value(repeat("\xC3\xA9", b.max + 1))))
        << b.field;
  }

  // Option failures sit under the component's options and the option index,
  // and the component under the form's components.
  UIConfig ui;
  // The list is optional and starts out absent; it must be created before anything is pushed into
  // it.
  ui.components.emplace();
  ui.components->push_back(image("ok"));
  UIComponent radio = image("r");
  // Only the second option is too long, in its value and its image, and it sits in the second
  // component. Both indexes in the expected paths are therefore 1, and an index that was dropped
  // or fixed at 0 would show.
  radio.options = std::vector<SelectOption>{{"a", "A", std::nullopt}, {repeat("v", 201), "B", repeat("i", 501)}};
  ui.components->push_back(radio);
  EXPECT_EQ(ui.validate().paths(),
            (std::vector<std::string>{"components[1].options[1].value", "components[1].options[1].image"}));
}

// Two messages separate two stages. Text that does not end in % after trimming gets the
// "percentage" message; text that does, but whose front part is not a number above 0 and up to
// 100, gets the "between" message. So "50%x" fails the first stage and "abc%" the second.
TEST(UIComponent, ValidateWidth) {
  const auto percentage = [](std::string_view v) {
    return "Component 'img': width must be a percentage (e.g. '50%'), got '" + std::string(v) + "'";
  };
  const auto between = [](std::string_view v) {
    return "Component 'img': width must be between 0% and 100%, got '" + std::string(v) + "'";
  };
  // The literal with \xE3\x80\x80 is split before "50%" because a hex escape takes every hex digit
  // that follows, and would swallow the 5 and the 0. Very small numbers mark the lower edge:
  // 1E-310 is still above zero and passes, while 1e-400 is too small for a double and is refused.
  // Only one % is removed, so " 50%%" leaves "50%", which is not a number.
  struct Case {
    std::string width;
    std::optional<std::string> error;
  } cases[] = {
      {"50%", std::nullopt},         {"  50%  ", std::nullopt},   {"\xE3\x80\x80" "50%\t", std::nullopt},
      {"100%", std::nullopt},        {"1e1%", std::nullopt},      {"+50%", std::nullopt},
      {".5%", std::nullopt},         {"5.%", std::nullopt},       {"0.001%", std::nullopt},
      {"1E-310%", std::nullopt},     {"007%", std::nullopt},
      {"50", percentage("50")},      {"", percentage("")},        {"   ", percentage("   ")},
      {"50%x", percentage("50%x")},
      {"0%", between("0%")},         {"-0%", between("-0%")},     {"100.5%", between("100.5%")},
      {"abc%", between("abc%")},     {"50 %", between("50 %")},   {"%", between("%")},
      {"-5%", between("-5%")},       {"inf%", between("inf%")},   {"NaN%", between("NaN%")},
      {"0x10%", between("0x10%")},   {"1e400%", between("1e400%")}, {"1e-400%", between("1e-400%")},
      {"1e%", between("1e%")},       {".%", between(".%")},       {"5,5%", between("5,5%")},
      {"++5%", between("++5%")},     {" 50%%", between(" 50%%")},
  };
  for (const auto& k : cases) {
    UIComponent comp = image("img");
    comp.width = k.width;
    EXPECT_EQ(comp.validate_width(), k.error) << "[" << k.width << "]";
  }
  // An absent width passes, whereas the empty text in the table fails. Width differs in this from
  // aspect and fit, where empty text passes.
  EXPECT_EQ(image("img").validate_width(), std::nullopt);
}

// Matching is exact after trimming, so "Square" and "Cover" are refused for their capital letter.
// The message quotes the stored text with its blanks, as in ' 1:1 '.
TEST(UIComponent, ValidateAspectAndFit) {
  struct Case {
    std::optional<std::string> aspect;
    std::optional<std::string> fit;
    std::optional<std::string> error;
  } cases[] = {
      {"16/9", std::nullopt, std::nullopt},
      {" 16/9 ", std::nullopt, std::nullopt},
      {"", "   ", std::nullopt},
      {"square", "contain", std::nullopt},
      {"auto", "fill", std::nullopt},
      {"Square", std::nullopt,
       "Component 'img': aspect must be one of '16/9', '4/3', '3/4', '2/3', '9/16', 'square', 'auto', got 'Square'"},
      {" 1:1 ", std::nullopt,
       "Component 'img': aspect must be one of '16/9', '4/3', '3/4', '2/3', '9/16', 'square', 'auto', got ' 1:1 '"},
      {std::nullopt, "Cover", "Component 'img': fit must be one of 'contain', 'cover', 'fill', got 'Cover'"},
      {std::nullopt, " stretch ", "Component 'img': fit must be one of 'contain', 'cover', 'fill', got ' stretch '"},
  };
  for (const auto& k : cases) {
    UIComponent comp = image("img");
    comp.aspect = k.aspect;
    comp.fit = k.fit;
    std::optional<std::string> got = comp.validate_aspect();
    // Fit is consulted only if aspect passed, the same order load_time_check() uses. Each failing
    // case sets just one of the two, so the message shows which check produced it.
    if (!got) got = comp.validate_fit();
    EXPECT_EQ(got, k.error) << k.aspect.value_or("-") << " / " << k.fit.value_or("-");
  }
}

TEST(LoadTimeCheck, ChecksRunInOrderAndImageChoicesTakeTwelveOptions) {
  // Builds n options with the distinct values "0" to "n-1", so the number of options is the only
  // thing that varies between calls.
  auto with_options = [](UIComponentType type, size_t n) {
    UIComponent comp = image("pick");
    comp.type = type;
    comp.options.emplace();
    for (size_t i = 0; i < n; ++i) comp.options->push_back({std::to_string(i), "x", std::nullopt});
    return comp;
  };
  // Twelve is the last accepted count and 13 the first refused one. The limit depends on the type:
  // a select with 30 options passes, and so does a component with no option list.
  EXPECT_EQ(load_time_check(with_options(UIComponentType::ImageChoice, 12)), std::nullopt);
  EXPECT_EQ(load_time_check(with_options(UIComponentType::ImageChoice, 13)),
            "Component 'pick' has 13 options (max 12 for image_choice/image_checklist)");
  EXPECT_EQ(load_time_check(with_options(UIComponentType::ImageChecklist, 20)),
            "Component 'pick' has 20 options (max 12 for image_choice/image_checklist)");
  EXPECT_EQ(load_time_check(with_options(UIComponentType::Select, 30)), std::nullopt);
  EXPECT_EQ(load_time_check(image("pick")), std::nullopt);

  // Width first, then aspect, then fit, then the option count.
  UIComponent comp = with_options(UIComponentType::ImageChoice, 13);
  comp.width = "0%";
  comp.aspect = "wide";
  comp.fit = "zoom";
  EXPECT_EQ(load_time_check(comp), "Component 'pick': width must be between 0% and 100%, got '0%'");
  comp.width.reset();
  EXPECT_EQ(load_time_check(comp),
            "Component 'pick': aspect must be one of '16/9', '4/3', '3/4', '2/3', '9/16', 'square', 'auto', got 'wide'");
  comp.aspect.reset();
  EXPECT_EQ(load_time_check(comp), "Component 'pick': fit must be one of 'contain', 'cover', 'fill', got 'zoom'");
  comp.fit.reset();
  EXPECT_EQ(load_time_check(comp), "Component 'pick' has 13 options (max 12 for image_choice/image_checklist)");
}

}  // namespace
}  // namespace zr::procedure::schema
