/*
 * Checks loading and saving of the settings record against real files in a temporary folder, with
 * an application handle that reports a configuration folder inside it. Tests that touch the disk
 * build a new fixture for each case, so nothing carries over from one to the next. For damaged
 * files and failed saves the old content is read back afterwards, to show that it was left as it
 * was. A second handle, which has no folder to offer, covers the step before any file access.
 */
#include "editor/commands/editor_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "doc/json.h"
#include "shell/recording_app_handle.h"
#include "test_dir.h"

namespace zr::editor::commands {
namespace {

namespace fs = std::filesystem;

// The configuration folder is <tmp>/config/zintrover (not there yet).
struct SettingsFixture {
  // Members are initialised in this order and each later one uses an earlier one, so the order
  // must stay.
  test::TempDir dir;
  fs::path config = dir.path() / "config" / "zintrover";
  shell::RecordingAppHandle app{dir.path(), config};
  fs::path file = config / "editor_settings.json";
};

TEST(EditorSettings, NoFileGivesTheDefaultAndCreatesNothing) {
  SettingsFixture f;
  auto loaded = load_editor_settings(&f.app);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->sequential_dependencies);
  EXPECT_EQ(doc::write_json(loaded->to_json()), R"({"sequential_dependencies":true})");
  // Looks at the parent folder, so a load that created even part of the path would fail.
  EXPECT_FALSE(fs::exists(f.dir.path() / "config"));
}

TEST(EditorSettings, SaveWritesTheThreeLinesAndLoadReadsThemBack) {
  SettingsFixture f;
  // Saves false first because it differs from the default: a load that fell back to the default
  // would be noticed.
  ASSERT_TRUE(save_editor_settings(&f.app, EditorSettings{false}));
  EXPECT_EQ(f.dir.read("config/zintrover/editor_settings.json"), "{\n  \"sequential_dependencies\": false\n}");
  EXPECT_EQ(load_editor_settings(&f.app).value(), EditorSettings{false});

  // This save goes over an existing file, where the first one had to create the folder as well.
  ASSERT_TRUE(save_editor_settings(&f.app, EditorSettings{true}));
  EXPECT_EQ(f.dir.read("config/zintrover/editor_settings.json"), "{\n  \"sequential_dependencies\": true\n}");
  EXPECT_EQ(load_editor_settings(&f.app).value(), EditorSettings{true});
  // One entry in the folder means that the atomic replacement left no temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.config), fs::directory_iterator()), 1);
}

TEST(EditorSettings, SavingThroughALinkKeepsTheLink) {
  SettingsFixture f;
  // The target starts as one line holding true, so both the new value and the new layout show that
  // the save reached it.
  f.dir.write("dotfiles/editor.json", "{\"sequential_dependencies\": true}");
  fs::create_directories(f.config);
  fs::create_symlink(f.dir.path() / "dotfiles" / "editor.json", f.file);
  ASSERT_TRUE(save_editor_settings(&f.app, EditorSettings{false}));
  // A rename over the link itself would leave a plain file here and the target unchanged.
  EXPECT_TRUE(fs::is_symlink(f.file));
  EXPECT_EQ(f.dir.read("dotfiles/editor.json"), "{\n  \"sequential_dependencies\": false\n}");
}

TEST(EditorSettings, ADamagedFileIsReportedNeverReplaced) {
  struct Case {
    std::string content;
    std::string error;  // the start of the message
  } cases[] = {
      {"{}", "Failed to parse editor settings: missing field `sequential_dependencies`"},
      {"\"Sequential\"", "Failed to parse editor settings: invalid type: string \"Sequential\", expected struct EditorSettings"},
      {R"({"sequential_dependencies": "true"})", "Failed to parse editor settings: sequential_dependencies: invalid type"},
      {R"({"sequential_dependencies": null})", "Failed to parse editor settings: sequential_dependencies: invalid type"},
      {"{\"sequential_dependencies\": tr", "Failed to parse editor settings: "},
      {"", "Failed to parse editor settings: "},
      {"{\"sequential_dependencies\": true, \"x\": \"caf\xE9\"}", "Failed to read editor settings: stream did not contain valid UTF-8"},
  };
  // The empty content is an error too: the file exists, so load goes on to the parser and does not
  // give the default. The last content fails earlier, in the read step, because the byte E9 opens
  // a three-byte UTF-8 sequence that the quote after it cannot continue.
  for (const Case& c : cases) {
    SettingsFixture f;
    f.dir.write("config/zintrover/editor_settings.json", c.content);
    auto loaded = load_editor_settings(&f.app);
    ASSERT_FALSE(loaded) << c.content;
    EXPECT_TRUE(loaded.error().starts_with(c.error)) << loaded.error();
    EXPECT_EQ(f.dir.read("config/zintrover/editor_settings.json"), c.content);
  }

  // stat() succeeds on a folder, so load gets past the existence check and the read reports the
  // error.
  SettingsFixture f;
  f.dir.write("config/zintrover/editor_settings.json/inner", "x");  // a folder in its place
  EXPECT_EQ(load_editor_settings(&f.app).error(), "Failed to read editor settings: Is a directory (os error 21)");
}

TEST(EditorSettings, OtherKeysAreIgnored) {
  SettingsFixture f;
  f.dir.write("config/zintrover/editor_settings.json", R"({"theme": "dark", "sequential_dependencies": false, "n": [1]})");
  EXPECT_EQ(load_editor_settings(&f.app).value(), EditorSettings{false});
}

TEST(EditorSettings, FailedSavesChangeNothing) {
  {
    SettingsFixture f;
    // A plain file blocks the folder's path, so the save stops at the folder step.
    f.dir.write("config/zintrover", "a file where the folder should be");
    auto saved = save_editor_settings(&f.app, EditorSettings{false});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Failed to create config directory: ")) << saved.error();
    EXPECT_EQ(f.dir.read("config/zintrover"), "a file where the folder should be");
  }
  {
    SettingsFixture f;
    // Here the folder step succeeds, and the write fails because a folder that is not empty cannot
    // be replaced by a file.
    f.dir.write("config/zintrover/editor_settings.json/keep", "kept");
    auto saved = save_editor_settings(&f.app, EditorSettings{false});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Failed to write editor settings: ")) << saved.error();
    EXPECT_EQ(f.dir.read("config/zintrover/editor_settings.json/keep"), "kept");
  }
}

// The shell cannot name the configuration folder.
class NoConfigApp final : public shell::AppHandle {
 public:
  Result<void> emit(std::string_view, doc::Node) override { return {}; }
  Result<fs::path> resource_path(std::string_view) override { return fs::path("/"); }
  Result<fs::path> config_dir() override { return std::unexpected(std::string("home directory not found")); }
  Result<shell::SidecarCommand> sidecar(std::string_view) override { return std::unexpected(std::string("none")); }
};

TEST(EditorSettings, NoConfigDirectory) {
  // Both commands must stop at the folder lookup and pass on the handle's own text after the
  // shared prefix.
  NoConfigApp app;
  EXPECT_EQ(load_editor_settings(&app).error(), "Failed to get config directory: home directory not found");
  EXPECT_EQ(save_editor_settings(&app, EditorSettings{}).error(),
            "Failed to get config directory: home directory not found");
}

}  // namespace
}  // namespace zr::editor::commands
