/*
 * Takes YAML through the schema reader and the converter and compares the resulting form as JSON
 * text, so a field lost on the way shows up as a difference. ui_section() parses and reads, and
 * converted() adds the conversion and the writing. The comparisons are exact, so they also depend
 * on the field order in types.cc. The kind mapping is tested on components built in code, without
 * YAML.
 */
#include "features/operator_ui/conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/log_capture.h"
#include "doc/json.h"
#include "doc/yaml.h"

namespace zr::features::operator_ui {
namespace {

namespace schema = procedure::schema;

constexpr std::string_view kTarget = "zintrover_studio_lib::features::operator_ui::conversion";

// Reports problems with EXPECT because a fatal ASSERT cannot be used in a function that returns a
// value. After a failure it goes on with an empty node or section, so the calling test still ends
// normally.
schema::UIConfig ui_section(std::string_view yaml) {
  auto node = doc::parse_yaml(yaml);
  EXPECT_TRUE(node.has_value()) << yaml;
  serde::Ctx c(doc::Format::Yaml);
  auto ui = schema::UIConfig::read(c, node ? *node : doc::Node{});
  EXPECT_TRUE(ui.has_value()) << yaml << ": " << (ui ? "" : ui.error().to_string());
  return ui ? *ui : schema::UIConfig{};
}

std::string converted(std::string_view yaml) {
  return doc::write_json(convert_ui_config(ui_section(yaml)).to_json());
}

TEST(ConvertUiConfig, NoSectionIsAnEmptyFormSilently) {
  log::CaptureSink logs;
  UiConfig ui = convert_ui_config(std::nullopt);
  // "components" is written even when empty, while the unset `requires_input` leaves no key.
  EXPECT_EQ(doc::write_json(ui.to_json()), R"({"components":[]})");
  EXPECT_TRUE(logs.records().empty());
}

TEST(ConvertUiConfig, LogsTheComponentCountAndCopiesTheOverride) {
  log::CaptureSink logs;
  EXPECT_EQ(converted("requires_input: false\n"), R"({"components":[],"requires_input":false})");
  // Neither entry gives `required` or `trim`, so false and true are defaults. `is_input` comes
  // from the kind: text only displays, a slider takes input.
  EXPECT_EQ(converted("components:\n  - type: text\n    key: a\n  - type: slider\n    key: b\n"),
            R"({"components":[{"key":"a","type":"text","is_input":false,"required":false,"trim":true},)"
            R"({"key":"b","type":"slider","is_input":true,"required":false,"trim":true}]})");
  auto records = logs.records();
  // ASSERT, because the lines below index both records. Two records for two conversions also show
  // that the count is logged once per form, not per component.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::Debug);
  EXPECT_EQ(records[0].target, kTarget);
  EXPECT_EQ(records[0].message, "Converting UI config with 0 components");
  EXPECT_EQ(records[1].message, "Converting UI config with 2 components");
}

TEST(ConvertUiComponent, CopiesEveryFieldAndNeverSetsValue) {
  // The three components share out the fields: the first has most of them and a list default, the
  // second the text styling and a boolean default, the third a number default and an empty option
  // list.
  std::string json = converted(
      "components:\n"
      "  - type: image_checklist\n"
      "    key: parts\n"
      "    label: Parts\n"
      "    description: Pick the fitted parts\n"
      "    placeholder: none\n"
      "    required: true\n"
      "    bind: fitted\n"
      "    default_value: [a, b]\n"
      "    min_length: 1\n"
      "    max_length: 9\n"
      "    pattern: '^x'\n"
      "    prefix: '#'\n"
      "    suffix: mm\n"
      "    trim: false\n"
      "    rows: 4\n"
      "    min: .inf\n"
      "    max: 10\n"
      "    step: 0.5\n"
      "    options:\n"
      "      - {value: a, label: Alpha, image: a.png}\n"
      "      - {value: b, label: Beta}\n"
      "    columns: 2\n"
      "    width: 50%\n"
      "    height: 100px\n"
      "    aspect: square\n"
      "    fit: contain\n"
      "  - type: text\n"
      "    key: note\n"
      "    default_value: true\n"
      "    size: 4xl\n"
      "    color: red\n"
      "    font: default\n"
      "  - type: number_input\n"
      "    key: n\n"
      "    default_value: 7\n"
      "    options: []\n");
  // Some values change form on the way. An infinite `min` becomes null, as JSON has no infinity;
  // `max: 10` and the default 7 are floats and get ".0", while `columns` stays the integer 2. The
  // second option has no image and so no such key, and no component has a "value" key of its own.
  EXPECT_EQ(json,
            R"({"components":[{"key":"parts","label":"Parts","type":"image_checklist","is_input":true,)"
            R"("description":"Pick the fitted parts","required":true,"placeholder":"none",)"
            R"("options":[{"label":"Alpha","value":"a","image":"a.png"},{"label":"Beta","value":"b"}],)"
            R"("columns":2,"width":"50%","height":"100px","aspect":"square","fit":"contain",)"
            R"("default_value":["a","b"],"min":null,"max":10.0,"step":0.5,"bind":"fitted","min_length":1,)"
            R"("max_length":9,"pattern":"^x","rows":4,"prefix":"#","suffix":"mm","trim":false},)"
            R"({"key":"note","type":"text","is_input":false,"required":false,"default_value":true,)"
            R"("trim":true,"size":"4xl","color":"red","font":"default"},)"
            R"({"key":"n","type":"number_input","is_input":true,"required":false,"options":[],)"
            R"("default_value":7.0,"trim":true}]})");
}

TEST(ConvertUiComponent, MapsEveryKindByPosition) {
  // Bounded by the schema's name list, so a kind added there is covered without a change here.
  for (size_t i = 0; i < schema::kUIComponentTypeNames.size(); ++i) {
    schema::UIComponent file;
    file.type = static_cast<schema::UIComponentType>(i);
    file.key = "k";
    file.default_value = schema::ComponentValue{std::string("d")};
    UiComponent c = convert_ui_component(file);
    // Compares names, not numbers: the enumerator at position i must carry the same name on both
    // sides.
    EXPECT_EQ(to_string(c.type), schema::kUIComponentTypeNames[i]);
    // The form and the schema each have their own rule for input kinds; this keeps the two in
    // agreement.
    EXPECT_EQ(c.is_input, schema::is_input(file.type)) << to_string(c.type);
    EXPECT_EQ(c.default_value, ComponentValue{std::string("d")});
    // The default must not be taken for a current value.
    EXPECT_FALSE(c.value);
  }
}

}  // namespace
}  // namespace zr::features::operator_ui
