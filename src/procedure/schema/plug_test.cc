/*
 * Runs plug entries through the YAML and JSON readers, the writers, the field rules and the step
 * that turns a python reference into a class and a file path. The YAML tests go through
 * plug_from_yaml, which reads the file shape and converts it to the model; the JSON tests call
 * PlugDefinition::read_json. Tables pair an input with the exact value or message expected, so a
 * change in wording, position or field order shows up here. The PlugConfigJson tests work on files
 * in a temporary directory, because resolving a reference requires the file to exist.
 */
#include "procedure/schema/plug.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "doc/json.h"
#include "doc/yaml.h"
#include "decode_helpers.h"
#include "test_dir.h"

namespace zr::procedure::schema {
namespace {

namespace fs = std::filesystem;

using test::read_with;
using test::read_yaml;

// A read error leaves through TRY, so PlugDefinition::from sees only an entry that was read as a
// whole.
serde::DResult<PlugDefinition> plug_from_yaml(std::string_view text) {
  return PlugDefinition::from(TRY(read_yaml<PlugDefinitionYaml>(text)));
}

TEST(PlugDefinition, ReadsAndDerivesFromYaml) {
  struct Case {
    const char* yaml;
    // Filled by position: key, name, scope, python reference, description.
    PlugDefinition want;
  };
  // Without a given key the name supplies it: "Power Supply" becomes "power_supply", while "***"
  // leaves nothing usable and gives an empty key. In the last row a null scope falls back to Each
  // and the unknown field is ignored.
  const Case cases[] = {
      {"name: Power Supply\npython: plugs/psu.py\n",
       {"power_supply", "Power Supply", Scope::Each, {"plugs/psu.py"}, ""}},
      {"name: '  PSU  '\npython: plugs/psu.py\n", {"psu", "PSU", Scope::Each, {"plugs/psu.py"}, ""}},
      // A quoted empty key is a given key; an empty plain value or ~ is absent.
      {"key: ''\nname: PSU\npython: p.py\n", {"", "PSU", Scope::Each, {"p.py"}, ""}},
      {"key:\nname: PSU\npython: p.py\n", {"psu", "PSU", Scope::Each, {"p.py"}, ""}},
      {"key: ~\nname: PSU\npython: p.py\n", {"psu", "PSU", Scope::Each, {"p.py"}, ""}},
      // The key is kept exactly as written; python is not trimmed.
      {"key: ' My Key '\nname: PSU\nscope: all\npython: ' p.py '\n",
       {" My Key ", "PSU", Scope::All, {" p.py "}, ""}},
      {"name: '***'\npython: p.py\n", {"", "***", Scope::Each, {"p.py"}, ""}},
      // A null form in the description is its text; the text is trimmed.
      {"name: A\npython: p.py\ndescription: ~\n", {"a", "A", Scope::Each, {"p.py"}, "~"}},
      {"name: A\npython: p.py\ndescription: '  two words  '\n",
       {"a", "A", Scope::Each, {"p.py"}, "two words"}},
      {"name: A\npython: p.py\nscope: ~\nunknown: [1, 2]\n", {"a", "A", Scope::Each, {"p.py"}, ""}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.yaml);
    auto p = plug_from_yaml(tc.yaml);
    // `*p` may be read only when p holds a value, so this has to be an ASSERT; it ends the test at
    // the first row that fails to read.
    ASSERT_TRUE(p) << p.error().to_string();
    EXPECT_EQ(*p, tc.want);
  }
}

TEST(PlugDefinition, RefusesBadEntries) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  // A missing field is reported at the start of the mapping and a duplicate at its second key,
  // both without a path. A bad value is reported at the value itself, after the field's path: in
  // "scope: ALL" the value starts after seven characters, hence column 8.
  const Case cases[] = {
      {"scope: each\n", "missing field `name` at line 1 column 1"},
      {"name: A\n", "missing field `python` at line 1 column 1"},
      {"name: A\nname: B\npython: p.py\n", "duplicate field `name` at line 2 column 1"},
      {"name: A\npython: p.py\nscope: ALL\n",
       "scope: unknown variant `ALL`, expected `all` or `each` at line 3 column 8"},
      {"name: A\npython: p.py\nscope: All\n",
       "scope: unknown variant `All`, expected `all` or `each` at line 3 column 8"},
      {"name: [a]\npython: p.py\n", "name: invalid type: sequence, expected a string at line 1 column 7"},
      {"- name: A\n", "invalid type: sequence, expected struct PlugDefinitionYaml at line 1 column 1"},
      {"just text\n",
       "invalid type: string \"just text\", expected struct PlugDefinitionYaml at line 1 column 1"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.yaml);
    auto p = plug_from_yaml(tc.yaml);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().to_string(), tc.error);
  }
}

TEST(PlugDefinition, WritesBackWithoutDerivedKeyButWithScope) {
  auto p = plug_from_yaml("name: Power Supply\npython: plugs/psu.py\n");
  ASSERT_TRUE(p);
  PlugDefinitionYaml y = p->to_yaml();
  // "Power Supply" derives "power_supply", which is the key p already has, so to_yaml leaves it
  // unset. The scope is written although Each is also what an absent scope means.
  EXPECT_FALSE(y.key);
  EXPECT_EQ(y.scope, Scope::Each);
  std::string text = doc::write_yaml(y.to_yaml_node());
  EXPECT_EQ(text, "name: Power Supply\nscope: each\npython: plugs/psu.py\n");
  // Dropping the key loses nothing only as long as reading derives the same one again; this round
  // trip checks that.
  auto again = plug_from_yaml(text);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, *p);

  // A key that differs from the derived one, even only by case, is written.
  PlugDefinition custom{"PSU", "psu", Scope::All, {"plugs/psu.py"}, "bench supply"};
  EXPECT_EQ(doc::write_json(custom.to_yaml().to_yaml_node()),
            R"({"key":"PSU","name":"psu","scope":"all","python":"plugs/psu.py","description":"bench supply"})");
  PlugDefinition empty_key{"", "***", Scope::Each, {"p.py"}, ""};
  EXPECT_FALSE(empty_key.to_yaml().key);  // derived again on reading: also empty
}

TEST(PlugDefinition, JsonForm) {
  PlugDefinition p{"power_supply", "Power Supply", Scope::Each, {"plugs/psu.py"}, ""};
  // Unlike the YAML form, the JSON form carries the key even when it equals the derived one. The
  // empty description is left out.
  EXPECT_EQ(doc::write_json(p.to_json()),
            R"({"key":"power_supply","name":"Power Supply","scope":"each","python":"plugs/psu.py"})");

  // The front end may leave out key and scope; names and descriptions are
  // trimmed as in a file, python is not.
  auto back = read_with(doc::Format::Json,
                        R"({"name":"  PSU  ","python":" plugs/psu.py","description":" d "})",
                        &PlugDefinition::read_json);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, (PlugDefinition{"psu", "PSU", Scope::Each, {" plugs/psu.py"}, "d"}));

  // A JSON null counts as an absent key, so the key is derived from the name: "A" gives "a".
  auto null_key = read_with(doc::Format::Json, R"({"key":null,"name":"A","python":"p"})",
                            &PlugDefinition::read_json);
  ASSERT_TRUE(null_key);
  EXPECT_EQ(null_key->key, "a");

  auto bad = read_with(doc::Format::Json, R"({"name":"A","python":"p","scope":"All"})",
                       &PlugDefinition::read_json);
  ASSERT_FALSE(bad);
  // The error holds path and message apart; to_string() joins them into the "scope: unknown
  // variant" form seen in RefusesBadEntries.
  EXPECT_EQ(bad.error().path, "scope");
  EXPECT_EQ(bad.error().message, "unknown variant `All`, expected `all` or `each`");

  // JSON types are strict: a number is not taken as the text "5".
  auto number = read_with(doc::Format::Json, R"({"name":5,"python":"p"})", &PlugDefinition::read_json);
  ASSERT_FALSE(number);
  EXPECT_EQ(number.error().message, "invalid type: integer `5`, expected a string");

  auto not_object = read_with(doc::Format::Json, "null", &PlugDefinition::read_json);
  ASSERT_FALSE(not_object);
  // The message names the file shape, not PlugDefinition, even for JSON input.
  EXPECT_EQ(not_object.error().message, "invalid type: null, expected struct PlugDefinitionYaml");
}

TEST(PlugDefinition, FieldRules) {
  struct Case {
    PlugDefinition plug;
    std::string report;  // FieldRuleErrors::to_text(), "" when every rule holds
  };
  const std::string name100(100, 'n');
  // 100 characters but 200 bytes. It passes the limit of 100 below, which shows that length is
  // counted in characters.
  std::string wide100;
  for (int i = 0; i < 100; ++i) wide100 += "\xC3\xA9";  // é, two bytes each
  // The second row sits exactly on both limits, 100 for the name and 50000 for the description. An
  // empty key breaks two rules at once, and both failures stand on the field's single line, joined
  // by ", ". The last row is one character over, with 101.
  const Case cases[] = {
      {{"psu", "PSU", Scope::Each, {"p.py"}, ""}, ""},
      {{"psu", wide100, Scope::Each, {"p.py"}, std::string(50000, 'd')}, ""},
      {{"", "PSU", Scope::Each, {"p.py"}, ""},
       R"(key: Validation error: length [{"min": Number(1), "max": Number(100), "value": String("")}], )"
       R"(Validation error: invalid_python_identifier [{"value": String("")}])"},
      {{"1psu", "PSU", Scope::Each, {"p.py"}, ""},
       R"(key: Validation error: invalid_python_identifier [{"value": String("1psu")}])"},
      {{"psu", "", Scope::Each, {"p.py"}, ""},
       R"(name: Validation error: length [{"min": Number(1), "max": Number(100), "value": String("")}])"},
      {{"psu", name100 + "x", Scope::Each, {"p.py"}, ""},
       R"(name: Validation error: length [{"min": Number(1), "max": Number(100), "value": String(")" +
           name100 + R"(x")}])"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.report);
    EXPECT_EQ(tc.plug.validate().to_text(), tc.report);
  }

  // One character past the limit of 50000. The failure is checked part by part, as its `value`
  // parameter belongs to a text of 50001 characters.
  PlugDefinition long_description{"psu", "PSU", Scope::Each, {"p.py"}, std::string(50001, 'd')};
  auto errors = long_description.validate();
  const auto* failures = errors.find("description");
  // find() gives a null pointer for a field without failures, so this must hold before the pointer
  // is used.
  ASSERT_NE(failures, nullptr);
  ASSERT_EQ(failures->size(), 1u);
  EXPECT_EQ((*failures)[0].code, "length");
  ASSERT_EQ((*failures)[0].params.size(), 2u);  // no `min`
  EXPECT_EQ((*failures)[0].params[0].first, "max");
  EXPECT_EQ((*failures)[0].params[0].second.u, 50000u);
  EXPECT_EQ((*failures)[0].params[1].first, "value");
}

// gtest builds a new fixture object for each test, so each one has its own dir_.
class PlugConfigJson : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Bound from dir_ during construction, so dir_ has to stay declared before it: members are
  // initialised in declaration order.
  const fs::path& root_ = dir_.path();
};

TEST_F(PlugConfigJson, ResolvesClassAndFile) {
  // The dots of the module path become directories, so "plugs.python.ethercat" needs this file to
  // exist before the reference can resolve.
  dir_.write("plugs/python/ethercat.py", "class EtherCATManager: pass\n");
  PlugDefinition p{"ecat", "EtherCAT", Scope::All, {"plugs.python.ethercat:EtherCATManager"}, ""};
  auto config = p.to_config_json(root_);
  ASSERT_TRUE(config) << config.error();
  // A module path is joined to the given directory without resolving symbolic links, so the
  // expected path starts with root_ exactly as it stands.
  std::string file = (root_ / "plugs/python/ethercat.py").string();
  EXPECT_EQ(doc::write_json(*config), R"({"class":"EtherCATManager","file":")" + file + R"("})");
}

TEST_F(PlugConfigJson, ReplacesBytesThatAreNotUtf8) {
  // A lone E9 byte followed by "/" is not valid UTF-8, though a POSIX file name may contain it.
  dir_.write("caf\xE9/plugs/psu.py", "class Psu: pass\n");
  fs::path dir = root_ / "caf\xE9";
  PlugDefinition p{"psu", "PSU", Scope::Each, {"plugs.psu:Psu"}, ""};
  auto config = p.to_config_json(dir);
  ASSERT_TRUE(config) << config.error();
  ASSERT_EQ(config->entries.size(), 2u);
  EXPECT_EQ(config->entries[1].first.text, "file");
  // EF BF BD is U+FFFD, the replacement character, standing in for the one bad byte; the rest of
  // the path is unchanged.
  EXPECT_EQ(config->entries[1].second.text, root_.string() + "/caf\xEF\xBF\xBD/plugs/psu.py");
}

TEST_F(PlugConfigJson, PassesResolutionErrorsOn) {
  PlugDefinition missing{"m", "M", Scope::Each, {"plugs.missing:Missing"}, ""};
  auto config = missing.to_config_json(root_);
  ASSERT_FALSE(config);
  // The resolver's message arrives unaltered, with the full path it looked for, including the
  // added ".py".
  EXPECT_EQ(config.error(), "Python file not found: " + (root_ / "plugs/missing.py").string());

  // Two spaces trim to nothing, so the reference is refused before any path is built.
  PlugDefinition empty{"e", "E", Scope::Each, {"  "}, ""};
  auto none = empty.to_config_json(root_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Python spec cannot be empty");
}

}  // namespace
}  // namespace zr::procedure::schema
