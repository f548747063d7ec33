/*
 * Runs the whole load on small texts and checks the returned pair together with the captured log.
 * One test covers texts that fail to read, the other a readable procedure with two faults and then
 * the same procedure with both removed. Expected positions are counted by hand from the literals,
 * so editing a text means recounting its lines and columns.
 */
#include "validation/validation.h"

#include <gtest/gtest.h>

#include <string>

#include "core/log_capture.h"
#include "test_dir.h"

namespace zr::validation {
namespace {

using log::Level;

TEST(LoadAndValidate, SchemaErrorsGiveThePlaceholderAndOneFinding) {
  struct Case {
    const char* what;
    std::string text;
    uint64_t line, column;
    std::string message_start;
  };
  const Case cases[] = {
      {"empty text", "", 1, 1, "YAML schema error: missing field `name`"},
      {"no version", "name: P\nmain: []\n", 1, 1, "YAML schema error: missing field `version`"},
      {"syntax error: the problem's position", "name: P\nversion: [1,\n", 3, 1, "YAML schema error: "},
      {"a field of the wrong type", "name: P\nversion: '1'\nmain:\n  - name: A\n    timeout: soon\n", 5, 14,
       "YAML schema error: main[0].timeout: "},
      {"two documents", "name: P\n---\nname: Q\n", 1, 1, "YAML schema error: deserializing from YAML containing"},
  };
  for (const Case& c : cases) {
    // A new sink for each case keeps the counts below from adding up across the loop.
    log::CaptureSink sink;
    auto [procedure, result] = load_and_validate(c.text, ".", nullptr);
    EXPECT_EQ(procedure, create_empty_procedure()) << c.what;
    EXPECT_FALSE(result.is_valid) << c.what;
    EXPECT_TRUE(result.phase_plugs.empty());
    ASSERT_EQ(result.diagnostics.size(), 1u) << c.what;
    const auto& d = result.diagnostics[0];
    EXPECT_EQ(d.code, "schema-parse-error") << c.what;
    EXPECT_TRUE(d.message.starts_with(c.message_start)) << c.what << ": " << d.message;
    EXPECT_EQ(d.start_line, c.line) << c.what << ": " << d.message;
    EXPECT_EQ(d.start_column, c.column) << c.what << ": " << d.message;
    EXPECT_EQ(d.end_column, c.column + 1) << c.what;
    const auto errors = sink.messages(Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    // The log carries the reader's bare text, while the finding puts "YAML schema error: " in
    // front, so the prefix is cut off before comparing.
    EXPECT_EQ(errors[0], fmt::format("[VALIDATION] Schema parsing failed at {}:{} - {}", c.line, c.column,
                                     d.message.substr(std::string_view("YAML schema error: ").size())));
    // Exactly one Info message shows that the run stopped before the success message and the
    // checks.
    EXPECT_EQ(sink.messages(Level::Info), std::vector<std::string>{"[VALIDATION] Starting validation"});
  }
  const auto empty = create_empty_procedure();
  EXPECT_EQ(empty.name, "Invalid YAML");
  EXPECT_EQ(empty.version, "0.0.0");
  EXPECT_EQ(procedure::schema::write_procedure_json(empty),
            R"({"name":"Invalid YAML","version":"0.0.0","description":"","plugs":[],"main":[]})");
}

TEST(LoadAndValidate, ChecksRunInOrderAndAreLogged) {
  test::TempDir dir;
  // The module exists but defines only `run`, so phase A's `missing` fails on the callable and not
  // on the file.
  dir.write("phases/a.py", "def run():\n    pass\n");
  const std::string text =
      "name: " + std::string(150, 'N') + "\nversion: '1'\n"  // past the name's limit: not applied here
      "main:\n"
      "  - name: A\n    python: phases/a.py:missing\n"  // 4-5
      "  - name: B\n    depends_on: [gone]\n";           // 6-7
  log::CaptureSink sink;
  auto [procedure, result] = load_and_validate(text, dir.path(), nullptr);
  EXPECT_EQ(procedure.main.size(), 2u);
  EXPECT_FALSE(result.is_valid);
  ASSERT_EQ(result.diagnostics.size(), 2u);
  EXPECT_EQ(result.diagnostics[0].code, "orphaned-dependency");  // structure first
  EXPECT_EQ(result.diagnostics[1].code, "callable-not-found");
  for (const auto& r : sink.records()) EXPECT_EQ(r.target, "zintrover_studio_lib::validation");
  // The summary comes before the findings, which follow in list order with their start positions.
  EXPECT_EQ(sink.messages(Level::Info),
            (std::vector<std::string>{
                "[VALIDATION] Starting validation",
                "[VALIDATION] Schema parsing succeeded",
                "[VALIDATION] Complete: valid=false, diagnostics=2",
                "[VALIDATION]   [Error] 6:11 - Phase 'B' depends on non-existent phase key 'gone' (use phase keys, "
                "not names)",
                "[VALIDATION]   [Error] 5:5 - Function or class 'missing' not found in module",
            }));

  dir.write("phases/a.py", "def missing():\n    pass\n");
  // Cutting the text before phase B removes the dependency fault, and the rewritten module now
  // defines `missing`, so neither finding should remain.
  auto [fine, ok] = load_and_validate(text.substr(0, text.find("  - name: B")), dir.path(), nullptr);
  EXPECT_TRUE(ok.is_valid);
  EXPECT_TRUE(ok.diagnostics.empty());
}

}  // namespace
}  // namespace zr::validation
