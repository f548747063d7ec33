#include "procedure/loader/loader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_dir.h"

namespace zr::procedure::loader {
namespace {

namespace fs = std::filesystem;

std::string load_error(const fs::path& p) {
  auto r = load_procedure_definition(p);
  EXPECT_FALSE(r.has_value()) << p;
  return r ? std::string() : r.error();
}

TEST(Loader, PathChecksComeBeforeReading) {
  test::TempDir dir;
  EXPECT_EQ(load_error(dir.path() / "missing.txt"), "File not found: " + (dir.path() / "missing.txt").string());
  dir.write("procedure.YAML", "name: a\nversion: '1'\n");
  EXPECT_EQ(load_error(dir.path() / "procedure.YAML"), "File must be a YAML file (.yaml or .yml)");
  dir.write("Makefile", "all:\n");
  EXPECT_EQ(load_error(dir.path() / "Makefile"), "File has no extension");
  dir.write(".yaml", "name: a\n");
  EXPECT_EQ(load_error(dir.path() / ".yaml"), "File has no extension");
  dir.write("x.", "name: a\n");
  EXPECT_EQ(load_error(dir.path() / "x."), "File must be a YAML file (.yaml or .yml)");
  fs::create_directory(dir.path() / "folder.yaml");
  EXPECT_EQ(load_error(dir.path() / "folder.yaml"),
            "Failed to read " + (dir.path() / "folder.yaml").string() + ": Is a directory (os error 21)");
  dir.write("latin1.yml", "name: caf\xe9\nversion: '1'\n");
  EXPECT_EQ(load_error(dir.path() / "latin1.yml"),
            "Failed to read " + (dir.path() / "latin1.yml").string() + ": stream did not contain valid UTF-8");
}

TEST(Loader, StageErrorsCarryTheirPrefix) {
  test::TempDir dir;
  auto p = dir.write("p.yaml", "name: a\nversion: '1'\nmain:\n  - python: x.py\n");
  EXPECT_EQ(load_error(p), "Failed to parse YAML: main[0]: missing field `name` at line 4 column 5");
  p = dir.write("p.yaml", "name: a\nversion: [\n");
  EXPECT_TRUE(load_error(p).starts_with("Failed to parse YAML: ")) << load_error(p);
  p = dir.write("p.yaml", "name: ''\nversion: '1'\n");
  EXPECT_EQ(load_error(p),
            "Validation failed: name: Validation error: length [{\"min\": Number(1), \"max\": Number(100), "
            "\"value\": String(\"\")}]");
  p = dir.write("p.yaml", "name: a\nversion: '1'\nunit:\n  auto_identify: true\n");
  EXPECT_EQ(load_error(p), "Validation failed: auto_identify requires serial_number.default_value to be set");
}

TEST(Loader, PhaseChecksInOrder) {
  test::TempDir dir;
  auto p = dir.write("p.yaml",
                     "name: a\nversion: '1'\n"
                     "main:\n  - name: M\n    python: m.py\n"
                     "teardown:\n  - name: Both Ways\n    key: both\n    python: t.py\n    executable:\n      command: echo\n");
  EXPECT_EQ(load_error(p), "Phase 'Both Ways' has both python and executable runtimes defined (only one allowed)");

  p = dir.write("p.yaml",
                "name: a\nversion: '1'\n"
                "main:\n  - name: M\n    ui:\n      components:\n        - type: image\n          key: pic\n          width: 0%\n"
                "teardown:\n  - name: T\n    python: t.py\n    executable:\n      command: echo\n");
  EXPECT_EQ(load_error(p), "Component 'pic': width must be between 0% and 100%, got '0%'");

  auto options = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "            - value: v" + std::to_string(i) + "\n              label: L\n";
    return s;
  };
  auto with = [&](const char* type, int n) {
    return "name: a\nversion: '1'\nmain:\n  - name: M\n    ui:\n      components:\n        - type: " +
           std::string(type) + "\n          key: pick\n          options:\n" + options(n);
  };
  p = dir.write("p.yaml", with("image_choice", 13));
  EXPECT_EQ(load_error(p), "Component 'pick' has 13 options (max 12 for image_choice/image_checklist)");
  p = dir.write("p.yaml", with("image_choice", 12));
  EXPECT_TRUE(load_procedure_definition(p).has_value());
  p = dir.write("p.yaml", with("select", 20));
  EXPECT_TRUE(load_procedure_definition(p).has_value());
}

TEST(Loader, TheFileIsNeverWritten) {
  test::TempDir dir;
  std::string text = "name:   Demo  \nversion: 1.0\nextra: kept in the file\n";
  auto p = dir.write("p.yaml", text);
  auto r = load_procedure_definition(p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "Demo");
  EXPECT_EQ(dir.read("p.yaml"), text);
}

}  // namespace
}  // namespace zr::procedure::loader
