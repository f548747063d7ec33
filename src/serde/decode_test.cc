/*
 * Runs the readers through one sample record with a required string, an optional integer, a list
 * and an enumeration. YAML failures are compared as full text with path and position, JSON
 * failures by message alone, and successful reads by the values they leave. The last test turns
 * YAML and JSON trees into plain JSON values and checks which ones are refused.
 */
#include "serde/decode.h"

#include <gtest/gtest.h>

#include <array>

#include "doc/json.h"
#include "doc/yaml.h"
#include "decode_helpers.h"

namespace zr::serde {
namespace {

struct Rec {
  std::string name;
  std::optional<uint64_t> count;
  std::vector<std::string> tags;
  size_t mode = 0;
};

// The mode numbers in the tests are positions in this table, so its order matters.
constexpr std::array<std::string_view, 3> kModes = {"fast", "slow", "off"};

// The field readers write into r by reference while read_record runs, and r is returned only if
// the whole record passed. A field that does not occur keeps its default, so a missing mode is 0.
DResult<Rec> read_rec(Ctx& c, const doc::Node& n) {
  Rec r;
  TRY(read_record(c, n, "Rec", {
      {"name", [&](const doc::Node& v) -> DStatus { r.name = TRY(read_string(c, v)); return {}; }, true},
      {"count", [&](const doc::Node& v) -> DStatus { r.count = TRY(read_opt_u64(c, v)); return {}; }},
      {"tags", [&](const doc::Node& v) -> DStatus {
         r.tags = TRY(read_list<std::string>(c, v, [](Ctx& cc, const doc::Node& e) { return read_string(cc, e); }));
         return {};
       }},
      {"mode", [&](const doc::Node& v) -> DStatus { r.mode = TRY(read_enum(c, v, kModes, "Mode")); return {}; }},
  }));
  return r;
}

// A text that unexpectedly decodes is recorded as a failure, and the empty result keeps the caller
// from asking for an error that is not there.
std::string yaml_error(std::string_view text) {
  auto r = test::read_with(doc::Format::Yaml, text, read_rec);
  EXPECT_FALSE(r) << text;
  return r ? "" : r.error().to_string();
}

std::string json_error(std::string_view text) {
  auto r = test::read_with(doc::Format::Json, text, read_rec);
  EXPECT_FALSE(r) << text;
  return r ? "" : r.error().message;
}

TEST(Decode, YamlMessagesAndPositions) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  // Lines and columns count from 1: in the tags case the inner bracket is the 11th character.
  // Value errors point at the value, a duplicate at its key and a missing field at the start of
  // the record.
  const Case cases[] = {
      // The first failure in document order wins; a duplicate is found at its second occurrence.
      {"count: -1\nname: a\nname: b\n", "count: invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {"name: a\ncount: 1\ncount: x\n", "duplicate field `count` at line 3 column 1"},
      {"count: 2.5\n", "count: invalid type: floating point `2.5`, expected u64 at line 1 column 8"},
      {"count: '5'\nname: a\n", "count: invalid type: string \"5\", expected u64 at line 1 column 8"},
      {"tags: [a, [b]]\nname: a\n", "tags[1]: invalid type: sequence, expected a string at line 1 column 11"},
      {"tags: ~\nname: a\n", "tags: invalid type: unit value, expected a sequence at line 1 column 7"},
      {"mode: Fast\nname: a\n", "mode: unknown variant `Fast`, expected one of `fast`, `slow`, `off` at line 1 column 7"},
      {"count: 1\n", "missing field `name` at line 1 column 1"},
      {"[1]\n", "invalid type: sequence, expected struct Rec at line 1 column 1"},
      {"~\n", "invalid type: unit value, expected struct Rec at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_error(c.yaml), c.error) << c.yaml;
}

TEST(Decode, YamlLenientForms) {
  // The name keeps its final zero because its literal text is read, extra is undeclared and
  // skipped whole, ~ leaves count absent, and tags without a value is an empty list.
  auto root = doc::parse_yaml("name: 1.10\nextra: {deep: [1, {x: y}]}\ncount: ~\ntags:\nmode: 'off'\n");
  ASSERT_TRUE(root);
  Ctx c(doc::Format::Yaml);
  auto r = read_rec(c, *root);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->name, "1.10");
  EXPECT_FALSE(r->count);
  EXPECT_TRUE(r->tags.empty());
  EXPECT_EQ(r->mode, 2u);
}

TEST(Decode, JsonIsStrict) {
  EXPECT_EQ(json_error(R"({"name":1})"), "invalid type: integer `1`, expected a string");
  // Unlike the bare YAML value above, a JSON null does not stand for an empty list.
  EXPECT_EQ(json_error(R"({"name":"a","tags":null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(json_error(R"({"name":"a","mode":1})"), "invalid type: integer `1`, expected enum Mode");
  EXPECT_EQ(json_error(R"({"name":"a","count":-3})"), "invalid value: integer `-3`, expected u64");
  EXPECT_EQ(json_error(R"([])"), "invalid type: sequence, expected struct Rec");
}

TEST(Decode, JsonValuesAreNormalised) {
  auto yaml = doc::parse_yaml("{b: 1, a: [-2, 2.5, .inf, 'x', true, ~]}");
  ASSERT_TRUE(yaml);
  Ctx c(doc::Format::Yaml);
  auto v = to_json_value(c, *yaml);
  ASSERT_TRUE(v);
  // The keys come out sorted although b was written first, and both .inf and ~ end as null.
  EXPECT_EQ(doc::write_json(*v), R"({"a":[-2,2.5,null,"x",true,null],"b":1})");
  // A plain 1 resolves to an integer, so it is not a text key and the conversion gives nothing.
  auto number_key = doc::parse_yaml("{1: a}");
  EXPECT_FALSE(to_json_value(c, *number_key));
  auto dup = doc::parse_json(R"({"a":1,"a":2})");
  // The repeated key is refused by the comparison of neighbours after sorting.
  EXPECT_FALSE(to_json_value(Ctx(doc::Format::Json), *dup));
}

}  // namespace
}  // namespace zr::serde
