// The shared table of python references (testdata/python_references.json):
// every row resolves here exactly as the worker resolves the module text
// (python/tests/test_references.py reads the same table).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "doc/json.h"
#include "procedure/schema/python_spec.h"
#include "test_dir.h"

namespace zr::procedure::schema {
namespace {

namespace fs = std::filesystem;

// Returns the first entry with that key, or null. The pointer leads into n, so n must outlive it.
const doc::Node* member(const doc::Node& n, std::string_view key) {
  for (const doc::MapEntry& e : n.entries)
    if (e.first.text == key) return &e.second;
  return nullptr;
}

// An absent key gives nullopt, not an empty string; the test uses this to tell which columns a row
// has.
std::optional<std::string> text(const doc::Node& n, std::string_view key) {
  const doc::Node* m = member(n, key);
  if (!m) return std::nullopt;
  return m->text;
}

// The search resumes behind the inserted text, so a replacement that itself contains `from` is not
// expanded again. `from` must not be empty.
std::string replace_all(std::string s, std::string_view from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

TEST(PythonReferenceTable, EveryRowResolvesAsTheWorkerResolvesIt) {
  std::ifstream in(std::string(ZR_SOURCE_DIR) + "/src/procedure/schema/testdata/python_references.json");
  std::stringstream ss;
  ss << in.rdbuf();
  Result<doc::Node> table = doc::parse_json(ss.str());
  ASSERT_TRUE(table) << table.error();

  test::TempDir tmp;
  // parse() resolves symbolic links in file paths. If the temporary directory were reached through
  // a link, expected paths built from the unresolved root would not match.
  const fs::path root = fs::canonical(tmp.path());
  for (const doc::Node& f : member(*table, "files")->items) {
    fs::create_directories((root / f.text).parent_path());
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before anything looks for it.
    std::ofstream(root / f.text) << "def run():\n    pass\n";
  }
  for (const doc::Node& d : member(*table, "folders")->items) fs::create_directories(root / d.text);
  // A row lists the link first and its target second, while create_symlink takes the target first.
  for (const doc::Node& l : member(*table, "links")->items) fs::create_symlink(root / l.items[1].text, root / l.items[0].text);

  const char* saved = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer from getenv; `saved` still tells an unset
  // HOME from an empty one.
  const std::string saved_home = saved ? saved : "";
  ::setenv("HOME", (root / "home").c_str(), 1);
  // The table cannot know the temporary directory, so its paths hold placeholders that are filled
  // in here.
  auto expand = [&](std::string s) {
    s = replace_all(std::move(s), "{proc}", (root / "proc").string());
    s = replace_all(std::move(s), "{home}", (root / "home").string());
    return replace_all(std::move(s), "{root}", root.string());
  };

  const doc::Node* cases = member(*table, "cases");
  ASSERT_NE(cases, nullptr);
  // Keeps a table with few or no rows from passing unnoticed.
  EXPECT_GT(cases->items.size(), 20u);
  for (const doc::Node& c : cases->items) {
    const std::string reference = *text(c, "reference");
    SCOPED_TRACE(reference);
    const PythonSpec spec{reference};
    if (std::optional<std::string> module = text(c, "module")) {
      EXPECT_EQ(spec.get_module(), *module);
    }
    Result<ResolvedPythonSpec> resolved = spec.parse(root / "proc");
    // A row with an "error" column must fail with exactly that message; any other row must supply
    // both "file" and "callable".
    if (std::optional<std::string> error = text(c, "error")) {
      ASSERT_FALSE(resolved) << resolved->file;
      EXPECT_EQ(resolved.error(), expand(*error));
    } else {
      ASSERT_TRUE(resolved) << resolved.error();
      EXPECT_EQ(resolved->file.string(), expand(*text(c, "file")));
      EXPECT_EQ(resolved->callable, *text(c, "callable"));
    }
  }
  if (saved) {
    ::setenv("HOME", saved_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
}  // namespace zr::procedure::schema
