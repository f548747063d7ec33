/*
 * Checks how a Python reference resolves to a file and a callable, and how its text splits without
 * being resolved. The fixture builds a real temporary tree and points HOME into it, so results
 * depend on the files made in `SetUp`. The table tests pass each text through the `parse` helper,
 * with `proc_` as the procedure directory, and compare paths or exact error texts. The password
 * database test changes HOME again and relies on `TearDown` to restore it.
 */
#include "procedure/schema/python_spec.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zr::procedure::schema {
namespace {

namespace fs = std::filesystem;

// A temporary tree with a procedure folder and a fake home directory; HOME
// points at the fake one for the duration of each test and is restored after.
class PythonSpecTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zr-python-spec-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer, and `pattern`
    // then names the new directory.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The temporary directory may itself lie behind a symbolic link. File paths come back
    // canonical from `parse`, so the expected paths must start from a canonical root to compare
    // equal.
    root_ = fs::canonical(pattern);
    proc_ = root_ / "proc";
    home_ = root_ / "home";
    // Saved before HOME is overwritten. If it was unset, `saved_home_` stays empty and `TearDown`
    // unsets HOME rather than setting it to an empty text.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    setenv("HOME", home_.c_str(), 1);

    touch(proc_ / "phases/test_voltage.py");
    touch(proc_ / "phases/calibration.py");
    touch(proc_ / "phases/checks.py");
    touch(proc_ / "phases/my-check.py");
    touch(proc_ / "plugs/python/ethercat.py");
    touch(proc_ / "shared/x.py");
    touch(proc_ / "C:/tests/x.py");
    touch(proc_ / "~.py");
    touch(home_ / "shared/checks.py");
    touch(root_ / "common/io.py");
    fs::create_directories(proc_ / "tool.py");
    fs::create_symlink(root_ / "common/io.py", proc_ / "linked.py");
  }

  void TearDown() override {
    if (saved_home_) {
      setenv("HOME", saved_home_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Creates missing parent folders too, which is how `proc_` and `home_` come to exist on disk.
  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "def run():\n    pass\n";
  }

  Result<ResolvedPythonSpec> parse(const std::string& text) const {
    return PythonSpec{text}.parse(proc_);
  }

  fs::path root_, proc_, home_;
  std::optional<std::string> saved_home_;
};

// A `/` selects the file form, so `phases/checks.txt` has its extension replaced and finds
// `checks.py`, while `phases.calibration` has its dots turned into folders and gains `.py`. In
// `C:/tests/x.py:run` the first colon belongs to the path and the second introduces the callable.
TEST_F(PythonSpecTest, ResolvesTheDocumentedForms) {
  struct Case {
    std::string text;
    fs::path file;
    std::string callable;
  } cases[] = {
      {"phases/test_voltage", proc_ / "phases/test_voltage.py", "test_voltage"},
      {"phases/test_voltage.py:run_check", proc_ / "phases/test_voltage.py", "run_check"},
      {"phases.calibration:setup", proc_ / "phases/calibration.py", "setup"},
      {"plugs.python.ethercat:EtherCATManager", proc_ / "plugs/python/ethercat.py", "EtherCATManager"},
      {"phases.calibration", proc_ / "phases/calibration.py", "calibration"},
      {"~/shared/checks.py:run", home_ / "shared/checks.py", "run"},
      {"~shared/checks.py:run", home_ / "shared/checks.py", "run"},
      {"~//shared/checks:run", home_ / "shared/checks.py", "run"},
      {"../common/io.py:read_all", root_ / "common/io.py", "read_all"},
      {"phases/../shared/x.py:f", proc_ / "shared/x.py", "f"},
      {"./phases//checks.py:run", proc_ / "phases/checks.py", "run"},
      {(proc_ / "phases/checks.py").string() + ":run", proc_ / "phases/checks.py", "run"},
      {"linked:f", proc_ / "linked.py", "f"},          // module form: not made canonical
      {"./linked.py:f", root_ / "common/io.py", "f"},  // file form: symbolic link resolved
      {"phases/checks.txt:run", proc_ / "phases/checks.py", "run"},
      {"phases/checks.PY:run", proc_ / "phases/checks.py", "run"},
      {"  phases/x.py  :  run  ", proc_ / "phases/x.py", "run"},
      {"C:/tests/x.py:run", proc_ / "C:/tests/x.py", "run"},
      {"~:f", proc_ / "~.py", "f"},  // no "/": a module text, no home expansion
      {"tool:run", proc_ / "tool.py", "run"},  // a folder passes the existence check
      {"\xC2\xA0phases.checks\xE3\x80\x80", proc_ / "phases/checks.py", "checks"},
  };
  // Needed by the padded `phases/x.py` case, since `parse` fails on a missing file.
  touch(proc_ / "phases/x.py");
  for (const auto& c : cases) {
    const auto resolved = parse(c.text);
    ASSERT_TRUE(resolved.has_value()) << c.text << ": " << resolved.error();
    EXPECT_EQ(resolved->file, c.file) << c.text;
    EXPECT_EQ(resolved->callable, c.callable) << c.text;
  }
}

// Where a text has two faults, the expected message shows which check runs first:
// `phases/missing.py:my-func` reports the missing file, not the bad identifier. `ab:x:y` and
// `1:x:y` are refused although `C:/tests/x.py:run` has as many colons, so two letters or a digit
// before the first colon do not pass as a drive.
TEST_F(PythonSpecTest, ErrorsInStepOrder) {
  const std::string p = proc_.string();
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "Python spec cannot be empty"},
      {" \t\xC2\xA0", "Python spec cannot be empty"},
      {"a:b:c:d", "Invalid spec format 'a:b:c:d': too many ':' separators"},
      {" ab:x:y ", "Invalid spec format 'ab:x:y': too many ':' separators"},
      {"1:x:y", "Invalid spec format '1:x:y': too many ':' separators"},
      {":run", "Path cannot be empty"},
      {" : run", "Path cannot be empty"},
      {"phases..shared:f",
       "Parent directory traversal not allowed in module paths. Use file path syntax instead: "
       "'phases..shared'"},
      {"..x:f",
       "Parent directory traversal not allowed in module paths. Use file path syntax instead: "
       "'..x'"},
      {"phases/checks.py:", "Callable name cannot be empty after ':'"},
      {"phases/missing.py:", "Callable name cannot be empty after ':'"},  // before the file check
      {"phases.check.py:f", "Python file not found: " + p + "/phases/check/py.py"},
      {"phases/missing:run", "Python file not found: " + p + "/phases/missing.py"},
      {"phases/missing.py:my-func", "Python file not found: " + p + "/phases/missing.py"},
      {"~x:f", "Python file not found: " + p + "/~x.py"},
      {"phases/checks.py:my-func", "Invalid Python identifier: 'my-func'"},
      {"phases/my-check.py", "Invalid Python identifier: 'my-check'"},
      {"phases/checks.py:\xC3\xA9t\xC3\xA9", "Invalid Python identifier: '\xC3\xA9t\xC3\xA9'"},
  };
  for (const auto& c : cases) {
    const auto resolved = parse(c.text);
    ASSERT_FALSE(resolved.has_value()) << c.text << " resolved to " << resolved->file;
    EXPECT_EQ(resolved.error(), c.error) << c.text;
  }
}

// The leading dot gives an empty first part. If dots simply became slashes, `.etc.x` would turn
// into the absolute `/etc/x`, and joining an absolute path with `operator/` discards the left
// side, so the file would be sought outside `proc_`.
TEST_F(PythonSpecTest, ModulePathsStayUnderTheProcedureDirectory) {
  touch(proc_ / "etc/x.py");
  const auto resolved = parse(".etc.x:f");
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_EQ(resolved->file, proc_ / "etc/x.py");
}

TEST_F(PythonSpecTest, HomeFallsBackToThePasswordDatabase) {
  std::optional<std::string> pw_home;
  passwd entry{};
  passwd* found = nullptr;
  char buffer[16384];
  // getpwuid_r returns 0 with a null `found` when the user has no entry, so both are tested. The
  // strings of `entry` live in `buffer`, and `pw_home` takes a copy.
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    pw_home = found->pw_dir;
  }
  // An empty HOME must act like an unset one, so both meet the same expectations.
  for (bool empty_home : {false, true}) {
    if (empty_home) {
      setenv("HOME", "", 1);
    } else {
      unsetenv("HOME");
    }
    // The folder is missing on purpose: the error text shows which home was used, with nothing
    // written to the real one.
    const auto resolved = parse("~/zr-surely-missing-dir/x.py:run");
    ASSERT_FALSE(resolved.has_value());
    if (pw_home) {
      EXPECT_EQ(resolved.error(),
                "Python file not found: " + (fs::path(*pw_home) / "zr-surely-missing-dir/x.py").string());
    } else {
      EXPECT_EQ(resolved.error(), "Cannot expand ~ - home directory not found");
    }
  }
}

// Splitting accepts more than `parse` does: `a: b :c:d` gives `a` and `b` and drops the rest, and
// `x.py:` gives an empty callable rather than the stem `x`. Backslashes also separate folders when
// the final name is taken.
TEST(PythonSpecSplit, ModuleAndCallableWithoutTheFileSystem) {
  struct Case {
    std::string text, module, callable;
  } cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"phases/test_voltage.py", "phases/test_voltage.py", "test_voltage"},
      {"phases/test_voltage", "phases/test_voltage", "test_voltage"},
      {"phases\\win\\check.py", "phases\\win\\check.py", "check"},
      {"phases/test_voltage.py:run_check", "phases/test_voltage.py", "run_check"},
      {"phases.calibration", "phases.calibration", "calibration"},
      {"calibration", "calibration", "calibration"},
      {"phases.calibration:setup", "phases.calibration", "setup"},
      {" phases/x.py : run ", "phases/x.py", "run"},
      {"C:/tests/x.py:run", "C:/tests/x.py", "run"},
      {"a: b :c:d", "a", "b"},  // refused by parse; still split
      {"x.py:", "x.py", ""},
      {"~/shared/checks.py", "~/shared/checks.py", "checks"},
  };
  for (const auto& c : cases) {
    const PythonSpec spec{c.text};
    EXPECT_EQ(spec.get_module(), c.module) << c.text;
    EXPECT_EQ(spec.get_callable_name(), c.callable) << c.text;
  }
}

}  // namespace
}  // namespace zr::procedure::schema
