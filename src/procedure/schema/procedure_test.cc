/*
 * Checks whole procedure documents: loading from YAML, writing back, the reader's messages, the
 * field rules and the JSON form. load() and read_error() are the two ways in for YAML, one
 * expecting success and the other failure. Several tests write a loaded definition and load it
 * again, so reader and writer are held to agree. Messages are compared literally, positions
 * included for YAML.
 */
#include "procedure/schema/procedure.h"

#include <gtest/gtest.h>

#include "doc/json.h"

namespace zr::procedure::schema {
namespace {

// Uses EXPECT because gtest's ASSERT macros need a function returning void. When reading fails,
// the test goes on with an empty definition.
ProcedureDefinition load(std::string_view yaml) {
  auto y = read_procedure_yaml(yaml);
  EXPECT_TRUE(y.has_value()) << y.error();
  return y ? ProcedureDefinition::from(std::move(*y)) : ProcedureDefinition{};
}

// If the text reads after all, the empty string returned also fails the caller's comparison with
// the expected message.
std::string read_error(std::string_view yaml) {
  auto y = read_procedure_yaml(yaml);
  EXPECT_FALSE(y.has_value());
  return y ? std::string() : y.error();
}

TEST(Procedure, NameAndVersionOnlyLoadAndWriteBackAsTwoKeys) {
  auto def = load("name: Demo\nversion: 1.0\n");
  EXPECT_EQ(def.name, "Demo");
  EXPECT_EQ(def.version, "1.0");
  EXPECT_EQ(def.description, "");
  EXPECT_FALSE(def.id);
  EXPECT_FALSE(def.execution);
  EXPECT_FALSE(def.unit);
  EXPECT_TRUE(def.plugs.empty() && def.setup.empty() && def.main.empty() && def.teardown.empty());
  std::string written = write_procedure_yaml(def);
  // The version was given as a plain 1.0 and read as text. It is written in quotes, which keeps it
  // a string for any YAML reader.
  EXPECT_EQ(written, "name: Demo\nversion: \"1.0\"\n");
  EXPECT_EQ(load(written), def);
}

TEST(Procedure, ScalarsReadAsLiteralText) {
  // As a number 1.10 would shrink to 1.1, and `true` and `null` would stop being text. The id also
  // keeps its spaces, as it is the one text here that is not trimmed.
  auto def = load("name: true\nversion: 1.10\ndescription: null\nid: '  x  '\n");
  EXPECT_EQ(def.name, "true");
  EXPECT_EQ(def.version, "1.10");
  EXPECT_EQ(def.description, "null");
  EXPECT_EQ(def.id, "  x  ");
  EXPECT_EQ(load(write_procedure_yaml(def)), def);
}

TEST(Procedure, TrimmingDiffersBetweenYamlAndJson) {
  // The YAML escapes yield a no-break space in front and a tab behind. Both are removed, so
  // trimming covers Unicode white space and not just ASCII.
  auto def = load("name: '  Demo  '\nversion: ' 1 '\ndescription: \"\\u00a0text\\t\"\n");
  EXPECT_EQ(def.name, "Demo");
  EXPECT_EQ(def.version, "1");
  EXPECT_EQ(def.description, "text");

  auto json = read_procedure_json(R"({"name":"  Demo  ","version":"1","id":" i "})");
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(json->name, "  Demo  ");
  EXPECT_EQ(json->id, " i ");
  // Saved from JSON and read again, the file loses the spaces (but not the id's).
  auto again = load(write_procedure_yaml(*json));
  EXPECT_EQ(again.name, "Demo");
  EXPECT_EQ(again.id, " i ");
}

TEST(Procedure, UnknownTopLevelKeyIsDropped) {
  auto def = load("name: Demo\nversion: '1'\nextra: {a: [1, 2]}\n");
  EXPECT_EQ(write_procedure_yaml(def), "name: Demo\nversion: \"1\"\n");
}

TEST(Procedure, ReaderErrors) {
  struct Case {
    const char* yaml;
    const char* message;
  };
  // An empty document counts as a mapping without fields, so it misses `name`, the first required
  // field. A list given as `~` or `null` is refused, unlike the bare key tested in
  // NullAndEmptySections. Errors inside a list carry the index, as in "main[0]", and the position
  // of that entry.
  const Case cases[] = {
      {"name: a\nname: b\nversion: '1'\n", "duplicate field `name` at line 2 column 1"},
      {"description: x\n", "missing field `name` at line 1 column 1"},
      {"name: x\n", "missing field `version` at line 1 column 1"},
      {"", "missing field `name` at line 1 column 1"},
      {"- a\n", "invalid type: sequence, expected struct ProcedureYaml at line 1 column 1"},
      {"hello\n", "invalid type: string \"hello\", expected struct ProcedureYaml at line 1 column 1"},
      {"name: [a]\nversion: '1'\n", "name: invalid type: sequence, expected a string at line 1 column 7"},
      {"name: a\nversion: '1'\nplugs: ~\n", "plugs: invalid type: unit value, expected a sequence at line 3 column 8"},
      {"name: a\nversion: '1'\nmain: null\n", "main: invalid type: unit value, expected a sequence at line 3 column 7"},
      {"name: a\nversion: '1'\nsetup: 5\n", "setup: invalid type: integer `5`, expected a sequence at line 3 column 8"},
      {"name: a\nversion: '1'\nmain:\n  - description: x\n", "main[0]: missing field `name` at line 4 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.yaml), c.message) << c.yaml;
}

TEST(Procedure, NullAndEmptySections) {
  // The empty string makes a bare "execution:"; the others are the spellings of null. All of them
  // leave the optional record unset.
  for (const char* v : {"", " ~", " null", " Null", " NULL"}) {
    auto def = load(std::string("name: a\nversion: '1'\nexecution:") + v + "\nunit:" + v + "\n");
    EXPECT_FALSE(def.execution) << v;
    EXPECT_FALSE(def.unit) << v;
  }
  // For lists only the bare key means empty.
  auto def = load("name: a\nversion: '1'\nplugs:\nsetup:\nmain:\nteardown:\n");
  EXPECT_TRUE(def.plugs.empty() && def.setup.empty() && def.main.empty() && def.teardown.empty());
}

TEST(Procedure, FieldRules) {
  // Each é takes two bytes in UTF-8, so this name has 200 bytes but 100 characters and just meets
  // the limit; one more é breaks it.
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "é";
  auto ok = load("name: " + hundred + "\nversion: '1'\n");
  EXPECT_FALSE(ok.validate());

  auto too_long = load("name: " + hundred + "é\nversion: '1'\n");
  auto errors = too_long.validate();
  ASSERT_TRUE(errors);
  ASSERT_NE(errors->find("name"), nullptr);
  EXPECT_EQ(errors->find("name")->at(0).code, "length");

  // The spaces are trimmed on reading. The field is present, so the reader accepts it, and the
  // length rule then reports the value as "".
  auto blank = load("name: '   '\nversion: '1'\n");
  auto e = blank.validate();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->to_text(),
            "name: Validation error: length [{\"min\": Number(1), \"max\": Number(100), \"value\": String(\"\")}]");

  auto desc = load("name: a\nversion: '1'\ndescription: " + std::string(50001, 'x') + "\n");
  ASSERT_TRUE(desc.validate());
  EXPECT_EQ(desc.validate()->paths(), std::vector<std::string>{"description"});
}

TEST(Procedure, TwoFailingFieldsGiveTwoLines) {
  // The empty name is below its minimum of 1, and the version's 60 characters exceed its maximum
  // of 50.
  auto def = load("name: ''\nversion: " + std::string(60, 'v') + "\n");
  auto e = def.validate();
  ASSERT_TRUE(e);
  std::string text = e->to_text();
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  // Exactly one line break: it separates the two fields, and none follows the last.
  EXPECT_EQ(text.find('\n', nl + 1), std::string::npos);
  EXPECT_TRUE(text.starts_with("name: "));
  EXPECT_TRUE(text.substr(nl + 1).starts_with("version: "));
}

TEST(Procedure, JsonForm) {
  auto def = load("name: Demo\nversion: '2'\n");
  // The unset id, execution and unit are missing from the output, not written as null.
  EXPECT_EQ(write_procedure_json(def), R"({"name":"Demo","version":"2","description":"","plugs":[],"main":[]})");

  struct Case {
    const char* json;
    const char* message;
  };
  // Null is refused for `description` and `plugs`, which are not optional members; contrast the
  // optional ones at the end of this test.
  const Case cases[] = {
      {"null", "invalid type: null, expected struct ProcedureDefinition"},
      {"\"x\"", "invalid type: string \"x\", expected struct ProcedureDefinition"},
      {R"({"version":"1"})", "missing field `name`"},
      {R"({"name":"a","version":"1","description":null})", "description: invalid type: null, expected a string"},
      {R"({"name":5,"version":"1"})", "name: invalid type: integer `5`, expected a string"},
      {R"({"name":"a","version":"1","plugs":null})", "plugs: invalid type: null, expected a sequence"},
      {R"({"name":"a","name":"b","version":"1"})", "duplicate field `name`"},
  };
  for (const auto& c : cases) {
    auto r = read_procedure_json(c.json);
    ASSERT_FALSE(r) << c.json;
    // Only the start is compared, so the rows do not fix what follows the message.
    EXPECT_TRUE(r.error().starts_with(c.message)) << r.error();
  }
  // Null leaves an optional member unset, and the unknown "x" is ignored.
  auto nulls = read_procedure_json(R"({"name":"a","version":"1","id":null,"execution":null,"unit":null,"x":1})");
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->id || nulls->execution || nulls->unit);
}

}  // namespace
}  // namespace zr::procedure::schema
