/*
 * Exercises the save from editor JSON to YAML file against real files in temporary folders,
 * comparing exact bytes, parsed models, error prefixes and log records. Most tests feed one large
 * JSON template whose placeholders become either texts or booleans, so the same procedure serves
 * both as what the editor sends and as what loading must give back. Saves onto a fresh path write
 * the whole generated text, while repeated saves onto the same path also go through the step that
 * keeps the old layout. The failure tests check that the old content survives.
 */
#include "editor/commands/save_yaml_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "procedure/loader/loader.h"
#include "file_probe.h"
#include "test_dir.h"

namespace zr::editor::commands {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Replaces left to right and resumes after the inserted text, so a replacement that contains
// `from` is not matched again. `from` must not be empty, since an empty text is found at every
// position and the loop would not end.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

// Every section present; @T / @F stand for the expected values "true" and
// "false" (texts in what the editor sends, booleans in what must be saved).
constexpr std::string_view kFullTemplate = R"({
  "id": "proc-7", "name": "Board Test", "version": "1.0",
  "description": "Checks the board.\nexpected_value: 'true'\nexpected_value: \"false\"",
  "execution": {"strategy": "slot_first", "workers": 2, "on_first_failure": "continue",
                "slots": [{"name": "Slot A"}, {"name": "Slot B"}]},
  "unit": {"serial_number": {"pattern": "^SN[0-9]+$"}},
  "plugs": [{"name": "Power Supply", "python": "plugs/psu.py:Psu", "scope": "all"}],
  "setup": [{"name": "Power On", "python": "phases/setup.py:power_on"}],
  "main": [{"name": "Check", "python": "phases/main.py:check", "timeout": 30000, "measurements": [
      {"name": "Flag", "validators": [
          {"operator": "==", "expected_value": @T},
          {"operator": "==", "expected_value": @F},
          {"operator": "==", "expected_value": false},
          {"operator": "in", "expected_value": ["true", "false"]},
          {"operator": "==", "expected_value": "True"},
          {"operator": "==", "expected_value": "yes"}],
       "aggregations": [{"type": "mean", "validators": [{"operator": "==", "expected_value": @F}]}]},
      {"name": "Curve", "description": "Two lines\nexpected_value: 'true'",
       "x_axis": {"key": "time", "legend": "Time", "validators": [{"operator": "==", "expected_value": @T}]},
       "y_axis": [{"key": "volts", "legend": "Volts", "aggregations": [{"type": "max", "validators": [{"expected_value": @F}]}]}]}]}],
  "teardown": [{"name": "Power Off", "python": "phases/teardown.py:power_off"}]
})";

// The replacement carries its own quotes: @T becomes "true" with the quotes, a JSON string,
// whereas the variant below puts in a bare true, a JSON boolean.
std::string full_json() { return replaced(replaced(std::string(kFullTemplate), "@T", "\"true\""), "@F", "\"false\""); }
std::string full_json_with_booleans() { return replaced(replaced(std::string(kFullTemplate), "@T", "true"), "@F", "false"); }

// The top-level lines of a YAML text: each one's key, "" for a blank line.
Strings top_level(const std::string& text) {
  // Expects text that ends in a newline: each find then succeeds, and the last `end + 1` equals
  // the size and ends the loop.
  Strings out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    // A line starting with a space is nested or block text and is skipped. An empty line has no
    // colon, so it is kept whole as "", which is how the blank lines before sections show up in
    // the result.
    if (line.empty() || line[0] != ' ') out.push_back(line.substr(0, line.find(':')));
    at = end + 1;
  }
  return out;
}

// The first save meets no file and the second meets the first one's output, so the blank-line rule
// is checked both for a new file and for one that gains sections.
TEST(SaveYamlConfig, OnlyTheSectionsPresentEachAfterABlankLine) {
  test::TempDir dir;
  const std::string file = (dir.path() / "procedure.yaml").string();
  auto saved = save_yaml_config(file, R"({"name": "Mini", "version": "2", "setup": [{"name": "Prepare"}],
                                          "main": [{"name": "Run"}, {"name": "Report"}]})");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "Configuration saved successfully");
  // The version is quoted because a bare 2 would read back from YAML as a number instead of a
  // text.
  EXPECT_EQ(dir.read("procedure.yaml"),
            "name: Mini\n"
            "version: \"2\"\n"
            "\n"
            "setup:\n"
            "  - name: Prepare\n"
            "\n"
            "main:\n"
            "  - name: Run\n"
            "  - name: Report\n");

  // The old file has only setup and main, so execution, unit, plugs and teardown have to be added
  // in their places, each with a single blank line before it.
  ASSERT_TRUE(save_yaml_config(file, full_json()));
  EXPECT_EQ(top_level(dir.read("procedure.yaml")),
            (Strings{"id", "name", "version", "description", "", "execution", "", "unit", "", "plugs", "", "setup", "",
                     "main", "", "teardown"}));
}

TEST(SaveYamlConfig, ExpectedValuesTrueAndFalseAreSavedAsBooleans) {
  test::TempDir dir;
  const std::string file = (dir.path() / "procedure.yaml").string();
  ASSERT_TRUE(save_yaml_config(file, full_json()));
  const std::string text = dir.read("procedure.yaml");
  auto count = [&](std::string_view needle) {
    size_t n = 0;
    // Steps on by one character after a hit, so overlapping matches would count too. The needles
    // end in a newline, which keeps a longer value with the same beginning from matching.
    for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; ++at) ++n;
    return n;
  };
  // The measurement's, the aggregation's and both axes' validators: two
  // "true" and three "false" texts, and one boolean false.
  EXPECT_EQ(count("expected_value: true\n"), 2u);
  EXPECT_EQ(count("expected_value: false\n"), 4u);
  EXPECT_EQ(count("- expected_value: false\n"), 1u);  // the axis aggregation's only key
  EXPECT_EQ(count("expected_value: \"True\"\n"), 1u);  // other texts keep their text
  EXPECT_EQ(count("expected_value: \"yes\"\n"), 1u);
  EXPECT_EQ(count("- \"true\"\n"), 1u);  // a list element stays a text
  EXPECT_EQ(count("- \"false\"\n"), 1u);
  // Lines of block texts that read like a quoted expected value keep their
  // bytes (the procedure's and a measurement's description).
  EXPECT_NE(text.find("description: |-\n  Checks the board.\n  expected_value: 'true'\n  expected_value: \"false\"\n"),
            std::string::npos)
      << text;
  // One comes from the procedure's description and one from the Curve measurement's. A validator
  // text left unconverted would be written in double quotes, as "True" is, and would raise the
  // next count above 1.
  EXPECT_EQ(count("expected_value: 'true'\n"), 2u);
  EXPECT_EQ(count("expected_value: \"false\"\n"), 1u);
}

// Without block texts, the model step gives the very bytes that editing the
// writer's output would: every "expected_value: \"true\"" and
// "expected_value: \"false\"" (and the single-quoted forms) made bare.
TEST(SaveYamlConfig, TheModelStepMatchesEditingTheTextWhereNoBlockTextIsInvolved) {
  // These raw strings hold the JSON escapes, a backslash and an n, not real line breaks. The
  // longer pattern has to go first: removing the shorter one first would also cut into the
  // procedure's description, and the longer one would no longer match there.
  std::string json = replaced(full_json(), R"(\nexpected_value: 'true'\nexpected_value: \"false\")", "");
  json = replaced(json, R"(\nexpected_value: 'true')", "");
  auto def = procedure::schema::read_procedure_json(json);
  ASSERT_TRUE(def) << def.error();
  // Taken before the model step below, which changes `def` in place; afterwards there would be no
  // quoted values left to edit.
  std::string edited = procedure_file_text(*def);
  for (auto [from, to] : {std::pair{"expected_value: 'true'", "expected_value: true"},
                          std::pair{"expected_value: 'false'", "expected_value: false"},
                          std::pair{"expected_value: \"true\"", "expected_value: true"},
                          std::pair{"expected_value: \"false\"", "expected_value: false"}})
    edited = replaced(edited, from, to);
  make_expected_values_boolean(*def);
  EXPECT_EQ(procedure_file_text(*def), edited);
  EXPECT_EQ(edited.find("expected_value: \"true\"\n"), std::string::npos);
}

TEST(SaveYamlConfig, ASaveReadsBackAsTheSameModelAndSavesAgainByteForByte) {
  test::TempDir dir;
  const std::string file = (dir.path() / "procedure.yaml").string();
  ASSERT_TRUE(save_yaml_config(file, full_json()));
  const std::string first = dir.read("procedure.yaml");

  auto loaded = procedure::loader::load_procedure_definition(file);
  ASSERT_TRUE(loaded) << loaded.error() << "\n" << first;
  // Built from the boolean variant, so equality shows that the file holds YAML booleans and that
  // nothing else was lost on the way through the text.
  auto expected = procedure::schema::read_procedure_json(full_json_with_booleans());
  ASSERT_TRUE(expected) << expected.error();
  EXPECT_EQ(*loaded, *expected);
  EXPECT_EQ(loaded->description, "Checks the board.\nexpected_value: 'true'\nexpected_value: \"false\"");

  // Saves over its own output, so a doubled blank line or a value spelled differently would show
  // up as a byte difference.
  ASSERT_TRUE(save_yaml_config(file, full_json()));
  EXPECT_EQ(dir.read("procedure.yaml"), first);
  // What the editor gets back from loading saves the same bytes too.
  ASSERT_TRUE(save_yaml_config(file, procedure::schema::write_procedure_json(*loaded)));
  EXPECT_EQ(dir.read("procedure.yaml"), first);
}

TEST(SaveYamlConfig, EveryFailureLeavesTheFileUntouched) {
  const std::string old_text = "name: Old\nversion: '1'\n";
  // The first four cases are refused by the JSON reader, the last two by the field rules: a name
  // of 101 characters and zero workers both parse, and only validation rejects them. Both steps
  // come before the file is opened.
  struct Case {
    std::string json;
    std::string error;  // the start of the message
  } cases[] = {
      {"not json", "Invalid JSON format: "},
      {R"({"version": "1"})", "Invalid JSON format: missing field `name`"},
      {R"({"name": "N"})", "Invalid JSON format: missing field `version`"},
      {R"({"name": "N", "version": "1", "main": [{"name": 5}]})", "Invalid JSON format: main[0].name: invalid type"},
      {R"({"name": ")" + std::string(101, 'n') + R"(", "version": "1"})", "Validation failed: "},
      {R"({"name": "N", "version": "1", "execution": {"workers": 0}})", "Validation failed: "},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string file = dir.write("procedure.yaml", old_text).string();
    auto saved = save_yaml_config(file, c.json);
    ASSERT_FALSE(saved) << c.json;
    EXPECT_TRUE(saved.error().starts_with(c.error)) << saved.error();
    EXPECT_EQ(dir.read("procedure.yaml"), old_text);
  }
  const std::string json = R"({"name": "N", "version": "1"})";

  test::TempDir dir;
  // With the parent folder absent there is no old text to keep, so the failure comes from the
  // write itself, which must not create the folder.
  auto no_folder = save_yaml_config((dir.path() / "gone" / "procedure.yaml").string(), json);
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with("Failed to write file: ")) << no_folder.error();
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));

  // A folder at the target path passes the existence check, but failing to keep its layout only
  // leads to a whole write, so the error reported is the write's.
  dir.write("folder.yaml/keep", "kept");
  auto onto_folder = save_yaml_config((dir.path() / "folder.yaml").string(), json);
  ASSERT_FALSE(onto_folder);
  EXPECT_TRUE(onto_folder.error().starts_with("Failed to write file: ")) << onto_folder.error();
  EXPECT_EQ(dir.read("folder.yaml/keep"), "kept");
}

TEST(SaveYamlConfig, AWriteThatCannotCompleteLeavesTheOldFile) {
  test::TempDir dir;
  const std::string old_text = "name: Old\nversion: '1'\n";
  const std::string file = dir.write("procedure.yaml", old_text).string();
  const std::string big = R"({"name": "N", "version": "1", "description": ")" + std::string(20000, 'd') + "\"}";

  Result<std::string> saved;
  {
    // The 20000-character description cannot fit into 4096 bytes. The block destroys the limit
    // before the checks run, and `saved` is declared outside it to outlive it.
    test::FileSizeLimit limit(4096);
    saved = save_yaml_config(file, big);
  }

  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("Failed to write file: ")) << saved.error();
  EXPECT_EQ(dir.read("procedure.yaml"), old_text);
  // Also rules out a partly written helper file left beside the old one.
  EXPECT_EQ(test::names_in(dir.path()), Strings{"procedure.yaml"});
}

TEST(SaveYamlConfig, ALinkStaysALink) {
  test::TempDir dir;
  dir.write("real/procedure.yaml", "name: Old\nversion: '1'\n");
  // The link's target is relative and resolves from the folder that holds the link. A save that
  // simply renamed a new file onto the link's path would turn the link into a regular file.
  fs::create_symlink("real/procedure.yaml", dir.path() / "procedure.yaml");
  ASSERT_TRUE(save_yaml_config((dir.path() / "procedure.yaml").string(), R"({"name": "New", "version": "1"})"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "procedure.yaml"));
  // The version keeps its single quotes because only the name changed; a whole rewrite would use
  // double quotes, as in the fresh file of the first test.
  EXPECT_EQ(dir.read("real/procedure.yaml"), "name: New\nversion: '1'\n");
}

TEST(SaveYamlConfig, LogsThePhaseCountsAndTheExecutionSettings) {
  test::TempDir dir;
  // Has to exist before the saves so that it receives their records.
  log::CaptureSink logs;
  ASSERT_TRUE(save_yaml_config((dir.path() / "procedure.yaml").string(), full_json()));
  ASSERT_TRUE(save_yaml_config((dir.path() / "procedure.yaml").string(), R"({"name": "N", "version": "1"})"));
  EXPECT_EQ(logs.messages(log::Level::Debug),
            (Strings{"Saving YAML config: 3 phases (setup: 1, main: 1, teardown: 1)",
                     "Saving YAML config: 0 phases (setup: 0, main: 0, teardown: 0)"}));
  // A single entry for two saves, because the second procedure has no execution section. The
  // values appear under their log names, SlotFirst and Continue, not the JSON spellings slot_first
  // and continue.
  EXPECT_EQ(logs.messages(log::Level::Info),
            Strings{"Saving execution config - strategy: SlotFirst, workers: 2, on_first_failure: Continue, slots: 2"});
  for (const auto& r : logs.records()) EXPECT_EQ(r.target, "zintrover_studio_lib::editor::commands");
}

}  // namespace
}  // namespace zr::editor::commands
