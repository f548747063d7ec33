/*
 * Builds reports by hand to pin their text, paths and lookups, then checks that passing values
 * leave a report empty. The last test runs check_fields() over a small record and its field table,
 * which mixes texts, a number, lists and optional members. The expected order of paths matters
 * throughout, as it follows the order of adding or of the table.
 */
#include "procedure/schema/field_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zr::procedure::schema {
namespace {

TEST(FieldRuleErrors, TextFormNestsPathsAndJoinsTopLevelFieldsWithLineFeeds) {
  // Reports are built from the inside out: a child is handed over by value and dropped if empty,
  // so it must hold its failures before it is attached.
  FieldRuleErrors slot;
  check_length(slot, "key", "", 1, 50);
  FieldRuleErrors execution;
  check_range(execution, "workers", 0, 1, 256);
  execution.add_list_entry("slots", 1, std::move(slot));

  FieldRuleErrors plug;
  check_identifier(plug, "key", "a b");
  // With a message set, the code never reaches the text, as the expected `plugs[0].name` part
  // shows.
  FieldRuleError custom{"duplicate_sub_unit_key", "Duplicate sub-unit key 'x' (from label 'X')", {}};
  plug.add("name", custom);

  FieldRuleErrors top;
  top.add_nested("execution", std::move(execution));
  top.add_list_entry("plugs", 0, std::move(plug));
  // Eight characters against a maximum of 3. The tab, quotes and backslash show that the value is
  // escaped in the text.
  check_length(top, "name", "tab\t\"q\"\\", std::nullopt, 3);

  // Three top-level fields give two line feeds. The two failures under `execution` follow each
  // other directly, as do the two under `plugs[0]`.
  EXPECT_EQ(top.to_text(),
            "execution.workers: Validation error: range [{\"min\": Number(1), \"max\": Number(256), \"value\": "
            "Number(0)}]"
            "execution.slots[1].key: Validation error: length [{\"min\": Number(1), \"max\": Number(50), \"value\": "
            "String(\"\")}]\n"
            "plugs[0].key: Validation error: invalid_python_identifier [{\"value\": String(\"a b\")}]"
            "plugs[0].name: Duplicate sub-unit key 'x' (from label 'X')\n"
            "name: Validation error: length [{\"max\": Number(3), \"value\": String(\"tab\\t\\\"q\\\"\\\\\")}]");
  EXPECT_EQ(top.paths(), (std::vector<std::string>{"execution.workers", "execution.slots[1].key", "plugs[0].key",
                                                   "plugs[0].name", "name"}));
  ASSERT_NE(top.find("execution.slots[1].key"), nullptr);
  EXPECT_EQ(top.find("plugs[1].key"), nullptr);
}

TEST(FieldRuleErrors, PassingRecordsAddNothing) {
  FieldRuleErrors top;
  top.add_nested("execution", FieldRuleErrors{});
  top.add_list_entry("plugs", 0, FieldRuleErrors{});
  check_length(top, "name", "ééé", 1, 3);  // counts characters, not bytes
  // Exactly 100 entries meet the limit of 100, because the bound is inclusive.
  check_list_length(top, "depends_on", std::vector<std::string>(100, "a"), std::nullopt, 100);
  check_identifier(top, "key", "_1");
  EXPECT_TRUE(top.empty());
  check_list_length(top, "depends_on", {"a", "b"}, std::nullopt, 1);
  EXPECT_EQ(top.to_text(),
            "depends_on: Validation error: length [{\"max\": Number(1), \"value\": Array [String(\"a\"), String(\"b\")]}]");
}

// A table's rules run in table order, each by its member's kind; absent
// optional members and passing entries add nothing.
struct RuleEntry {
  std::string name;
  // Having validate() is what lets check_field() treat a vector of these as a list of records.
  FieldRuleErrors validate() const {
    FieldRuleErrors e;
    check_length(e, "name", name, 1, 3);
    return e;
  }
};
// A rule over a whole list, kept by its policy: no two equal texts.
struct DistinctTexts : serde::ListPolicy<serde::TextPolicy> {
  static void check(FieldRuleErrors& e, std::string_view field, const std::vector<std::string>& v) {
    // Compares neighbours, starting at the second text, so an empty or single-entry list passes.
    // `{"a", "a", "b"}` gives one failure, at i = 1.
    for (size_t i = 1; i < v.size(); ++i)
      if (v[i] == v[i - 1]) e.add(field, FieldRuleError{"repeated", std::nullopt, {}});
  }
};
struct RuleRecord {
  std::string key;
  std::optional<std::string> label;
  uint64_t workers = 8;
  std::vector<std::string> tags;
  std::vector<RuleEntry> entries;
  std::optional<std::vector<std::string>> names;
};
constexpr auto kRuleFields = std::tuple{
    serde::field("key", &RuleRecord::key, serde::text).len(1, 5).identifier(),
    serde::field("label", &RuleRecord::label, serde::text).max_len(2),
    serde::field("workers", &RuleRecord::workers, serde::u64).range(1, 256),
    serde::field("tags", &RuleRecord::tags, serde::list_of(serde::text)).max_len(1),
    serde::field("entries", &RuleRecord::entries, serde::list_of(serde::record<RuleEntry>)).nested(),
    // The policy's rule follows the length rule.
    serde::field("names", &RuleRecord::names, DistinctTexts{}).max_len(2),
};

TEST(FieldRuleErrors, CheckFieldsRunsATablesRulesInOrder) {
  RuleRecord ok{"k", std::nullopt, 8, {"a"}, {{"abc"}}, std::vector<std::string>{"a", "b"}};
  EXPECT_TRUE(check_fields(ok, kRuleFields).empty());
  // The key has ten characters where five are allowed and is no identifier, so it fails twice.
  // `names` also fails twice: three entries where two are allowed, and a repeated `a`.
  RuleRecord bad{"1 too long", "abc", 0, {"a", "b"}, {{"ok"}, {""}}, std::vector<std::string>{"a", "a", "b"}};
  FieldRuleErrors e = check_fields(bad, kRuleFields);
  // `key` and `names` appear once despite their two failures, because failures of one field share
  // an entry.
  EXPECT_EQ(e.paths(), (std::vector<std::string>{"key", "label", "workers", "tags", "entries[1].name", "names"}));
  ASSERT_EQ(e.find("names")->size(), 2u);
  EXPECT_EQ((*e.find("names"))[0].code, "length");
  EXPECT_EQ((*e.find("names"))[1].code, "repeated");
  ASSERT_NE(e.find("key"), nullptr);
  ASSERT_EQ(e.find("key")->size(), 2u);
  EXPECT_EQ((*e.find("key"))[0].code, "length");
  EXPECT_EQ((*e.find("key"))[1].code, "invalid_python_identifier");
  EXPECT_EQ((*e.find("workers"))[0].code, "range");
}

}  // namespace
}  // namespace zr::procedure::schema
