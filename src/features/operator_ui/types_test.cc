/*
 * Pins the JSON text and the reading rules of the operator-prompt records. Writer cases build a
 * record, call to_json() and compare the whole text, so key order, left-out keys and nulls are
 * checked together. Reader cases go the other way: parse() makes a node from a literal, and read()
 * must give the expected value or the exact error. The tests share no state and can run in any
 * order.
 */
#include "features/operator_ui/types.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "doc/json.h"

namespace zr::features::operator_ui {
namespace {

using procedure::schema::FontFamily;
using procedure::schema::TextColor;
using procedure::schema::TextSize;

// Comparing text instead of nodes makes key order and number form (3.0, not 3) part of each check.
std::string json(const doc::Node& n) { return doc::write_json(n); }

// A text that does not parse is a non-fatal failure: the caller runs on with a default Node and
// may fail again, so look at the first message, which names the text.
doc::Node parse(std::string_view text) {
  auto n = doc::parse_json(text);
  EXPECT_TRUE(n.has_value()) << text;
  return n ? *n : doc::Node{};
}

// UiComponent defaults `is_input` to true whatever its type, so it is derived from the kind here;
// without that a Text component would be written as an input.
UiComponent bare(std::string key, ComponentType type) {
  UiComponent comp;
  comp.key = std::move(key);
  comp.type = type;
  comp.is_input = is_input_kind(type);
  return comp;
}

// Goes by position because the name table is indexed by the enum's number: 10 (ImageChecklist) is
// the last input kind and 11 (Text) the first that only displays.
TEST(ComponentType, NamesAndInputKindsByPosition) {
  for (size_t i = 0; i < kComponentTypeNames.size(); ++i) {
    auto type = static_cast<ComponentType>(i);
    EXPECT_EQ(to_string(type), kComponentTypeNames[i]);
    EXPECT_EQ(is_input_kind(type), i < 11) << kComponentTypeNames[i];
  }
  // The loop never names an enumerator, so it can't notice a kind standing at the wrong number.
  // These two name positions 10 and 14, which shift when a kind is inserted before them.
  EXPECT_EQ(to_string(ComponentType::ImageChecklist), "image_checklist");
  EXPECT_EQ(to_string(ComponentType::ArtificialHorizon), "artificial_horizon");
}

TEST(ComponentValue, WrittenUntagged) {
  struct Case {
    ComponentValue v;
    const char* json;
  };
  // The boolean true and the text "true" differ only by the quotes, as there is no tag. Infinity
  // and NaN both become null and can't be told apart once written.
  const Case cases[] = {
      {{true}, "true"},
      {{false}, "false"},
      {{2.5}, "2.5"},
      {{3.0}, "3.0"},
      {{std::numeric_limits<double>::infinity()}, "null"},
      {{std::numeric_limits<double>::quiet_NaN()}, "null"},
      {{std::string("true")}, "\"true\""},
      {{ComponentValue::Array{"a", "b"}}, "[\"a\",\"b\"]"},
      {{ComponentValue::Array{}}, "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(json(c.v.to_json()), c.json);
}

// Unset optionals give no key at all, not a null, while `required` and `trim` are written even at
// their defaults.
TEST(UiComponent, BareComponentWritesTheFiveFixedKeys) {
  EXPECT_EQ(json(bare("serial", ComponentType::TextInput).to_json()),
            R"({"key":"serial","type":"text_input","is_input":true,"required":false,"trim":true})");
  EXPECT_EQ(json(bare("note", ComponentType::Text).to_json()),
            R"({"key":"note","type":"text","is_input":false,"required":false,"trim":true})");
}

// Sets every field, so a forgotten or swapped key changes the one expected text. A field added to
// UiComponent needs a line here and its place in that text.
TEST(UiComponent, EveryFieldInDeclarationOrder) {
  UiComponent c = bare("k", ComponentType::ImageChoice);
  c.label = "Label";
  c.description = "Desc";
  c.required = true;
  c.placeholder = "ph";
  // The second option has no image and must come out without the key, not with a null.
  c.options = std::vector<UiOption>{{"A", "a", "a.png"}, {"B", "b", std::nullopt}};
  c.columns = 3;
  c.width = "50%";
  c.height = "200px";
  c.aspect = "16/9";
  c.fit = "cover";
  c.default_value = ComponentValue{std::string("a")};
  // Differs from `default_value`, so that mixing up the two would show in the text.
  c.value = ComponentValue{std::string("b")};
  c.min = -1.5;
  // Present but not finite, so the key stays and its value is null; an absent `max` would have no
  // key.
  c.max = std::numeric_limits<double>::infinity();
  c.step = 0.25;
  c.bind = "choice";
  c.min_length = 1;
  // The largest uint32_t, 2^32 - 1, which would come out negative if it passed through a signed
  // 32-bit integer.
  c.max_length = 4294967295u;
  c.pattern = "^[ab]$";
  c.rows = 2;
  c.prefix = "<";
  c.suffix = ">";
  c.trim = false;
  c.size = TextSize::Xl2;
  c.color = TextColor::Sky;
  c.font = FontFamily::Monospace;
  EXPECT_EQ(json(c.to_json()),
            R"({"key":"k","label":"Label","type":"image_choice","is_input":true,"description":"Desc",)"
            R"("required":true,"placeholder":"ph","options":[{"label":"A","value":"a","image":"a.png"},)"
            R"({"label":"B","value":"b"}],"columns":3,"width":"50%","height":"200px","aspect":"16/9",)"
            R"("fit":"cover","default_value":"a","value":"b","min":-1.5,"max":null,"step":0.25,)"
            R"("bind":"choice","min_length":1,"max_length":4294967295,"pattern":"^[ab]$","rows":2,)"
            R"("prefix":"<","suffix":">","trim":false,"size":"2xl","color":"sky","font":"monospace"})");
}

TEST(UiConfig, JsonFormAndNeedsInput) {
  UiConfig empty;
  EXPECT_EQ(json(empty.to_json()), R"({"components":[]})");
  // The flag is written even for a form without components, so the JSON can say true where
  // needs_input() is false.
  empty.requires_input = true;
  EXPECT_EQ(json(empty.to_json()), R"({"components":[],"requires_input":true})");

  struct Case {
    std::vector<ComponentType> kinds;
    std::optional<bool> requires_input;
    bool needs;
  };
  // The flag can add waiting but not take it away: true makes Text plus Progress wait, while false
  // leaves ImageChecklist waiting.
  const Case cases[] = {
      {{}, std::nullopt, false},
      {{}, true, false},  // nothing to show
      {{ComponentType::Text}, std::nullopt, false},
      {{ComponentType::Text}, false, false},
      {{ComponentType::Text, ComponentType::Progress}, true, true},
      {{ComponentType::Text, ComponentType::Switch}, std::nullopt, true},
      {{ComponentType::ImageChecklist}, false, true},
      {{ComponentType::ArtificialHorizon, ComponentType::Image}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    UiConfig ui;
    // Each component gets the same key, so forms of two hold a duplicate; the expected results
    // don't depend on it.
    for (ComponentType k : c.kinds) ui.components.push_back(bare("x", k));
    ui.requires_input = c.requires_input;
    EXPECT_EQ(ui.needs_input(), c.needs) << json(ui.to_json());
  }
}

TEST(UiRequestEvent, WrittenAsItsDataWithNullSlot) {
  UiConfig config;
  config.components.push_back(bare("ok", ComponentType::Switch));
  UiRequestEvent shared{UiRequestData{"req-1", "1b4e28ba-2fa1-41d2-883f-0016d3cca427", "", config,
                                      "setup", std::nullopt}};
  EXPECT_EQ(json(shared.to_json()),
            R"({"request_id":"req-1","job_id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","pipe_path":"",)"
            R"("config":{"components":[{"key":"ok","type":"switch","is_input":true,"required":false,)"
            R"("trim":true}]},"phase_key":"setup","slot_id":null})");
  UiRequestData slot = shared.data;
  slot.slot_id = "slot-2";
  EXPECT_EQ(json(UiRequestEvent{slot}.to_json()), json(slot.to_json()));
  // The match includes the closing brace, so it also proves that `slot_id` is the last key.
  EXPECT_NE(json(slot.to_json()).find(R"("slot_id":"slot-2"})"), std::string::npos);
}

TEST(UiResponseValue, Reads) {
  struct Case {
    const char* json;
    UiResponseValue want;
  };
  // Integer 3 and 1e3 both arrive as doubles, 3.0 and 1000.0. A null and a missing key give equal
  // results, and "other" is skipped together with its nested content.
  const Case cases[] = {
      {R"({"number_val":3})", {std::nullopt, 3.0, std::nullopt}},
      {R"({"number_val":-2.5})", {std::nullopt, -2.5, std::nullopt}},
      {R"({"string_val":null})", {}},
      {R"({})", {}},
      {R"({"string_val":"x","number_val":1e3,"bool_val":false,"other":[1,{"a":2}]})", {"x", 1000.0, false}},
  };
  for (const Case& c : cases) {
    serde::Ctx ctx(doc::Format::Json);
    auto r = UiResponseValue::read(ctx, parse(c.json));
    // Has to be an ASSERT, as the next line dereferences r; a failure here ends the test and
    // leaves the later cases unrun.
    ASSERT_TRUE(r) << c.json << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.want) << c.json;
  }
}

TEST(UiResponseValue, RefusesWrongTypes) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The column is that of the last character read: in {"bool_val":"yes"} the closing quote of
  // "yes" is character 17, and a duplicate is reported at the end of the second key, 27. Only a
  // bad field value gets the field's name in front.
  const Case cases[] = {
      {R"({"bool_val":"yes"})", "bool_val: invalid type: string \"yes\", expected a boolean at line 1 column 17"},
      {R"({"number_val":"3"})", "number_val: invalid type: string \"3\", expected f64 at line 1 column 17"},
      {R"({"string_val":1})", "string_val: invalid type: integer `1`, expected a string at line 1 column 15"},
      {R"({"bool_val":true,"bool_val":false})", "duplicate field `bool_val` at line 1 column 27"},
      {R"("abc")", "invalid type: string \"abc\", expected struct UiResponseValue at line 1 column 5"},
      {R"(3)", "invalid type: integer `3`, expected struct UiResponseValue at line 1 column 1"},
      {R"(true)", "invalid type: boolean `true`, expected struct UiResponseValue at line 1 column 4"},
  };
  for (const Case& c : cases) {
    serde::Ctx ctx(doc::Format::Json);
    auto r = UiResponseValue::read(ctx, parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().to_string(), c.message) << c.json;
  }
}

TEST(PythonPhaseResult, ReadsUntagged) {
  using Kind = PythonPhaseResult::Kind;
  struct Case {
    const char* json;
    // Empty means that read() must fail.
    std::optional<PythonPhaseResult> want;
  };
  // An empty string is still a text, not null, and the number 1 is not taken for true.
  const Case cases[] = {
      {"true", PythonPhaseResult{true}},
      {"false", PythonPhaseResult{false}},
      {R"("stop")", PythonPhaseResult{std::string("stop")}},
      {R"("")", PythonPhaseResult{std::string()}},
      {"null", PythonPhaseResult{std::monostate{}}},
      {"1", std::nullopt},
      {"0.5", std::nullopt},
      {"[true]", std::nullopt},
      {R"({"result":"pass"})", std::nullopt},
  };
  for (const Case& c : cases) {
    serde::Ctx ctx(doc::Format::Json);
    auto r = PythonPhaseResult::read(ctx, parse(c.json));
    if (c.want) {
      ASSERT_TRUE(r) << c.json;
      EXPECT_EQ(*r, *c.want) << c.json;
    } else {
      ASSERT_FALSE(r) << c.json;
      // Compares the bare message, without the position that to_string() adds in the cases above.
      EXPECT_EQ(r.error().message, "data did not match any variant of untagged enum PythonPhaseResult");
    }
  }
  serde::Ctx ctx(doc::Format::Json);
  // kind() is a cast of the variant's index, so these checks fail if the alternatives and Kind
  // fall out of order: Text must be 1 and Null 2.
  EXPECT_EQ(PythonPhaseResult::read(ctx, parse("null"))->kind(), Kind::Null);
  EXPECT_EQ(PythonPhaseResult::read(ctx, parse("\"x\""))->kind(), Kind::Text);
}

}  // namespace
}  // namespace zr::features::operator_ui
