/*
 * Tests the Python editor commands from JSON records to real files and processes. PythonFiles
 * builds a small procedure folder and checks which file each context leads to, which module paths
 * are refused and how a write replaces a file. ComputeRelativePath is a plain table on text.
 * Analyze runs analyze_python_file with the real uv and with scripts that pose as uv or as the
 * interpreter, to reach time limits and bad output. Errors are compared as text, in full where the
 * wording is fixed and by their start where the system supplies the rest.
 */
#include "python/commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "doc/json.h"
#include "proc_probe.h"
#include "process/program_path.h"
#include "python/commands_relative_path.h"
#include "script_tools.h"
#include "test_dir.h"

namespace zr::python::commands {
namespace {

namespace fs = std::filesystem;
using Ctx = PythonEditorContext;
using namespace std::chrono_literals;

// Two phases share the key boot, so the second is reached as "boot-1". The shell phase has no
// Python, ghost and missing name files that the fixture never writes, and my-phase.py exists but
// its name is not an identifier.
const char* kProcedure = R"(name: Editor
version: "1"
plugs:
  - name: Meter
    key: meter
    python: plugs/meter.py:Meter
  - name: Ghost
    key: ghost
    python: plugs/ghost.py:Ghost
setup:
  - name: Boot
    key: boot
    python: phases/boot.py:first
main:
  - name: Boot Again
    key: boot
    python: phases/boot_again.py:second
  - name: Shell
    key: shell
    executable:
      command: "true"
  - name: Missing
    key: missing
    python: phases/missing.py:run
  - name: Hyphen
    key: hyphen
    python: phases/my-phase.py
)";

// Each test gets its own folder with the procedure and its files, so a test may overwrite or break
// them freely.
class PythonFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    procedure_ = dir_.write("procedure.yaml", kProcedure).string();
    dir_.write("phases/boot.py", "def first():\n    pass\n");
    dir_.write("phases/boot_again.py", "def second():\n    pass\n");
    dir_.write("phases/my-phase.py", "def run():\n    pass\n");
    dir_.write("plugs/meter.py", "class Meter:\n    pass\n");
    dir_.write("drivers/power.py", "VOLTS = 5\n");
  }
  // The folder of the procedure file also serves as the procedure folder.
  Result<PythonFileResult> read(const Ctx& ctx) { return read_python_file(procedure_, dir_.path().string(), ctx); }

  test::TempDir dir_;
  std::string procedure_;
};

TEST(PythonEditorContextJson, ReadAndWrite) {
  // A case with a `value` must read and survive a round trip; one without must fail with exactly
  // `error`.
  struct Case {
    std::string json;
    std::optional<Ctx> value;
    std::string error;
  };
  // The columns show where an error points. A wrong value is reported at its last character: in
  // {"type":"step","key":"boot"} the text "step" ends at column 14. A missing field is reported at
  // the opening brace, column 1. The second case puts the tag last and adds an unknown field, and
  // both are accepted.
  const std::vector<Case> cases = {
      {R"({"type":"phase","key":"boot"})", Ctx{Ctx::Phase{"boot"}}, ""},
      {R"({"key":"meter","extra":1,"type":"plug"})", Ctx{Ctx::Plug{"meter"}}, ""},
      {R"({"type":"function","module_path":"drivers.power","function_name":"on"})",
       Ctx{Ctx::Function{"drivers.power", "on"}}, ""},
      {R"("phase")", std::nullopt,
       "invalid type: string \"phase\", expected internally tagged enum PythonEditorContext at line 1 column 7"},
      {R"({"key":"boot"})", std::nullopt, "missing field `type` at line 1 column 1"},
      {R"({"type":"step","key":"boot"})", std::nullopt,
       "type: unknown variant `step`, expected one of `phase`, `plug`, `function` at line 1 column 14"},
      {R"({"type":"function","module_path":"a"})", std::nullopt, "missing field `function_name` at line 1 column 1"},
      {R"({"type":"phase","key":5})", std::nullopt, "key: invalid type: integer `5`, expected a string at line 1 column 23"},
  };
  for (const Case& c : cases) {
    Result<Ctx> r = Ctx::from_json(c.json);
    if (c.value) {
      ASSERT_TRUE(r) << c.json << ": " << r.error();
      EXPECT_EQ(*r, *c.value);
      // Writing the value and reading it again must give the same context, so reader and writer
      // cannot drift apart.
      EXPECT_EQ(*Ctx::from_json(doc::write_json(r->to_json())), *c.value);
    } else {
      ASSERT_FALSE(r) << c.json;
      EXPECT_EQ(r.error(), c.error) << c.json;
    }
  }
  // Comparing whole texts also fixes the order of the fields, with the tag first.
  EXPECT_EQ(doc::write_json(Ctx{Ctx::Function{"m", "f"}}.to_json()),
            R"({"type":"function","module_path":"m","function_name":"f"})");
  EXPECT_EQ(doc::write_json(PythonFileResult{"x", "/p/a.py"}.to_json()), R"({"content":"x","file_path":"/p/a.py"})");
  EXPECT_EQ(doc::write_json(PythonCallable{"Meter", "class"}.to_json()), R"({"name":"Meter","type":"class"})");
}

TEST_F(PythonFiles, ReadByContext) {
  struct Case {
    Ctx ctx;
    std::string file;  // relative to the folder; empty: an error
    std::string error;
  };
  const std::string d = dir_.path().string();
  // The function name plays no part in finding the file: power.py defines no "on", and an empty
  // name works as well. A missing file is worded differently by route. For a phase or plug the
  // reference itself is rejected with the full path, while for a function the read fails with the
  // system's reason.
  const std::vector<Case> cases = {
      {{Ctx::Phase{"boot"}}, "phases/boot.py", ""},
      {{Ctx::Phase{"boot-1"}}, "phases/boot_again.py", ""},
      {{Ctx::Plug{"meter"}}, "plugs/meter.py", ""},
      {{Ctx::Function{"drivers.power", "on"}}, "drivers/power.py", ""},
      {{Ctx::Function{"drivers/power", ""}}, "drivers/power.py", ""},
      {{Ctx::Phase{"nope"}}, "", "Phase with key 'nope' not found"},
      {{Ctx::Phase{"shell"}}, "", "Phase 'shell' does not have Python configuration"},
      {{Ctx::Plug{"nope"}}, "", "Plug with key 'nope' not found"},
      {{Ctx::Phase{"missing"}}, "", "Python file not found: " + d + "/phases/missing.py"},
      {{Ctx::Plug{"ghost"}}, "", "Python file not found: " + d + "/plugs/ghost.py"},
      {{Ctx::Function{"drivers.absent", ""}}, "", "Failed to read Python file: No such file or directory"},
  };
  for (const Case& c : cases) {
    Result<PythonFileResult> r = read(c.ctx);
    if (c.file.empty()) {
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << c.file << ": " << r.error();
    EXPECT_EQ(r->file_path, d + "/" + c.file);
    EXPECT_EQ(r->content, dir_.read(c.file));
  }
  // The file exists, so this failure comes from the name in the reference. The test asks only that
  // the message mentions it.
  Result<PythonFileResult> hyphen = read({Ctx::Phase{"hyphen"}});
  ASSERT_FALSE(hyphen);
  EXPECT_NE(hyphen.error().find("my-phase"), std::string::npos) << hyphen.error();
}

// Module paths that would leave the procedure folder, or are not module
// paths at all: refused, nothing read.
TEST_F(PythonFiles, EscapingModulePathsReadNothing) {
  // A real file waits outside the folder, so a module path that got out would read it and fail the
  // test, instead of passing because nothing was there.
  test::TempDir outside;
  outside.write("secret.py", "SECRET = 1\n");
  // This is a path of ".." steps that does lead to the outside file, given without ".py" because
  // module_file adds it.
  const std::string rel = fs::relative(outside.path() / "secret", dir_.path()).string();
  // The list covers leading, doubled and trailing separators, the empty path, an absolute path,
  // ".." steps that leave the folder or come back into it, a name that starts with a digit and a
  // name with a hyphen.
  for (const std::string& m : {std::string(".drivers.power"), std::string(".."), std::string("..drivers.power"),
                               std::string("drivers..power"), std::string("drivers/"), std::string(""),
                               (outside.path() / "secret").string(), rel, std::string("drivers/../drivers/power"),
                               std::string("2fast"), std::string("drivers.power-x")}) {
    Result<PythonFileResult> r = read({Ctx::Function{m, "f"}});
    ASSERT_FALSE(r) << m;
    // The exact text shows that the refusal came from the module path check; a failed read would
    // carry the system's reason.
    EXPECT_EQ(r.error(), "Failed to read Python file: invalid module path '" + m + "'");
  }
}

TEST_F(PythonFiles, UnreadableFilesAndProcedures) {
  // In UTF-8 the byte E9 opens a three-byte sequence, and the space after it cannot continue one,
  // so the file is invalid.
  dir_.write("drivers/latin.py", "caf\xe9 = 1\n");
  EXPECT_EQ(read({Ctx::Function{"drivers.latin", ""}}).error(),
            "Failed to read Python file: stream did not contain valid UTF-8");
  // A folder named like a module passes the name check and fails only when it is read.
  fs::create_directories(dir_.path() / "drivers/folder.py");
  EXPECT_EQ(read({Ctx::Function{"drivers.folder", ""}}).error(), "Failed to read Python file: Is a directory");

  // From here on the procedure cannot be parsed. The function context has to fail too, although
  // its file is intact and its path needs nothing from the procedure.
  dir_.write("procedure.yaml", "name: [\n");
  for (const Ctx& ctx : {Ctx{Ctx::Phase{"boot"}}, Ctx{Ctx::Function{"drivers.power", ""}}}) {
    Result<PythonFileResult> r = read(ctx);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to load procedure: Failed to parse YAML: ")) << r.error();
  }
}

TEST_F(PythonFiles, WriteReplacesAtomically) {
  const fs::path file = dir_.path() / "phases/boot.py";
  // A replacement is a new file with a mode of its own, so an unusual mode shows whether the old
  // one is carried over.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(write_python_file(file.string(), "def first():\n    return True\n"));
  EXPECT_EQ(dir_.read("phases/boot.py"), "def first():\n    return True\n");
  struct stat st{};
  ::stat(file.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Writing through a link has to change the file it points to. Renaming a new file over alias.py
  // would turn the link into a plain file and leave boot.py as it was.
  fs::create_symlink("boot.py", dir_.path() / "phases/alias.py");
  ASSERT_TRUE(write_python_file((dir_.path() / "phases/alias.py").string(), "X = 1\n"));
  EXPECT_EQ(dir_.read("phases/boot.py"), "X = 1\n");
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "phases/alias.py"));

  // A missing parent folder is an error, and the write must not create it on the way.
  Status<> no_folder = write_python_file((dir_.path() / "new/inner.py").string(), "x");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().starts_with("Failed to write Python file: cannot create a temporary file in "))
      << no_folder.error();
  EXPECT_FALSE(fs::exists(dir_.path() / "new"));

  // A folder that is not empty stands where the file should go; the write has to fail and leave
  // its contents alone.
  fs::create_directories(dir_.path() / "taken.py/inner");
  EXPECT_FALSE(write_python_file((dir_.path() / "taken.py").string(), "x"));
  EXPECT_TRUE(fs::is_directory(dir_.path() / "taken.py/inner"));
}

// Each row is one call. A row without an answer expects the single error text that the function
// has.
TEST(ComputeRelativePath, Table) {
  struct Case {
    std::string from, to;
    std::optional<std::string> answer;  // none: no relative path
  };
  // Components are compared as written and ".." is not resolved. "a/../b" therefore counts as
  // three components and needs three steps up to reach "c", while from "a" to "a/../c" the shared
  // "a" is skipped and "../c" is left. The last rows show that a computed answer has its
  // backslashes turned and its invalid byte replaced by U+FFFD (EF BF BD), while an absolute
  // target for a relative folder comes back unchanged.
  const std::vector<Case> cases = {
      {"/p/proc", "/p/proc/phases/main.py", "phases/main.py"},
      {"/p/proc", "/p/lib/util.py", "../lib/util.py"},
      {"/p/proc", "/p", ".."},
      {"proc", "/x/y.py", "/x/y.py"},
      {"/p/proc", "phases/main.py", std::nullopt},
      {"/p/proc", "/p/proc", ""},
      {"/p/proc/", "/p//proc/./a.py", "a.py"},
      {"./p", "x/y", "../x/y"},
      {"p", "./x/y", "../x/y"},
      {"./p", "./p/x", "x"},
      {".", "a/b", "a/b"},
      {"a/b", "a/c/d", "../c/d"},
      {"a/../b", "c", "../../../c"},
      {"a", "a/../c", "../c"},
      {"..", "a", std::nullopt},
      {"/", "/etc/hosts", "etc/hosts"},
      {"/p", "/p/dir\\name/f.py", "dir/name/f.py"},
      {"/p", "/p/bad\xff.py", "bad\xef\xbf\xbd.py"},
      {"rel", "/x\\y.py", "/x\\y.py"},
  };
  for (const Case& c : cases) {
    Result<std::string> r = compute_relative_path(c.from, c.to);
    if (c.answer) {
      ASSERT_TRUE(r) << c.from << " -> " << c.to;
      EXPECT_EQ(*r, *c.answer) << c.from << " -> " << c.to;
    } else {
      ASSERT_FALSE(r) << c.from << " -> " << c.to << " gave " << *r;
      EXPECT_EQ(r.error(), "Cannot compute relative path between these paths");
    }
  }
}

// analyze_python_file with the real uv and interpreter, and with stand-ins
// for an interpreter that misbehaves or a preparation that never ends.
class Analyze : public test::UvTest {
 protected:

  // A uv that "prepares" .venv/bin/python as a shell script with `body`.
  std::unique_ptr<shell::RecordingAppHandle> uv_making_python(std::string_view body) {
    // The script takes the place of the interpreter, so running the analysis runs `body`, whatever
    // arguments are passed.
    const std::string python = tools_.script("python-body", body);
    // The .venv path is relative, so it lands in the folder where uv is started. The quotes keep a
    // path with spaces in one piece.
    return tools_.app_with_uv(tools_.script("uv", "mkdir -p .venv/bin && cp '" + python + "' .venv/bin/python\n"));
  }
};

TEST_F(Analyze, RealInterpreter) {
  // Without uv the test fails instead of being skipped, so a machine that lacks it cannot pass
  // unnoticed.
  ASSERT_TRUE(process::find_on_search_path("uv")) << "uv is not on the search path (scripts/setup.sh installs it)";
  test::TempDir dir;
  shell::RecordingAppHandle app(tools_.path(), tools_.path());
  const std::string d = dir.path().string();
  // The class covers each rule of the script: a method and a function nested in it are listed, a
  // name with a leading underscore and an async method are not.
  const std::string meter = dir.write("meter.py",
                                      "class Meter:\n"
                                      "    def read(self):\n"
                                      "        def inner():\n"
                                      "            pass\n"
                                      "    def _raw(self):\n"
                                      "        pass\n"
                                      "    async def poll(self):\n"
                                      "        pass\n")
                                .string();
  auto found = analyze_python_file(d, meter, &app);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, (std::vector<PythonCallable>{{"Meter", "class"}, {"read", "function"}, {"inner", "function"}}));
  // The folder started without a project file, so the preparation has to have made this one.
  EXPECT_TRUE(fs::exists(dir.path() / "pyproject.toml"));

  // A file that does not parse gives the same empty list as an empty file, not an error.
  EXPECT_EQ(*analyze_python_file(d, dir.write("syntax.py", "def broken(:\n").string(), &app), std::vector<PythonCallable>{});
  EXPECT_EQ(*analyze_python_file(d, dir.write("empty.py", "").string(), &app), std::vector<PythonCallable>{});
  // A folder passes the existence check, so the failure comes from open() inside the script and
  // arrives as a traceback on stderr.
  auto folder = analyze_python_file(d, d, &app);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("Python analysis failed: Traceback")) << folder.error();
  EXPECT_NE(folder.error().find("IsADirectoryError"), std::string::npos) << folder.error();
  EXPECT_EQ(analyze_python_file(d, d + "/gone.py", &app).error(), "File does not exist: " + d + "/gone.py");
}

TEST_F(Analyze, MisbehavingInterpreters) {
  struct Case {
    std::string body;
    std::string error_start;
  };
  // The four bodies stand for an interpreter that hangs, one that prints no JSON, one that prints
  // a record without its type, and one that fails after two million bytes on stderr. That last
  // amount is more than a pipe usually holds, so the output has to be drained while the process
  // runs.
  const std::vector<Case> cases = {
      {"exec sleep 30\n", "Python analysis failed: "},
      {"echo junk\n", "Failed to parse Python analysis result: "},
      {"echo '[{\"name\":\"x\"}]'\n", "Failed to parse Python analysis result: [0]: missing field `type`"},
      {"head -c 2000000 /dev/zero >&2; exit 1\n", "Python analysis failed: "},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    auto app = uv_making_python(c.body);
    const std::string file = dir.write("a.py", "X = 1\n").string();
    // A minute for the preparation and 300 ms for the analysis make sure that the hanging script
    // meets the second limit.
    auto r = analyze_python_file(dir.path().string(), file, app.get(), {}, AnalyzeLimits{60s, 300ms});
    ASSERT_FALSE(r) << c.body;
    // The message may hold a large part of stderr, so only its first 200 characters are printed
    // when the check fails.
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error().substr(0, 200);
    // No child process may remain after the call, whether it ended by itself or was stopped.
    EXPECT_TRUE(test::children_of(::getpid()).empty()) << c.body;
  }
  test::TempDir dir;
  auto app = uv_making_python("exec sleep 30\n");
  auto hung = analyze_python_file(dir.path().string(), dir.write("a.py", "").string(), app.get(), {},
                                  AnalyzeLimits{60s, 300ms});
  // The full text names the interpreter inside the analyzed folder and the limit it exceeded.
  EXPECT_EQ(hung.error(), "Python analysis failed: " + (dir.path() / ".venv/bin/python").string() +
                              " did not end within 300 ms");
  // Spaces around the JSON and the extra "line" field are both accepted. The call uses the default
  // limits and the a.py written above.
  auto ok = uv_making_python("echo '  [{\"name\": \"Meter\", \"type\": \"class\", \"line\": 1}]  '\n");
  EXPECT_EQ(*analyze_python_file(dir.path().string(), (dir.path() / "a.py").string(), ok.get()),
            (std::vector<PythonCallable>{{"Meter", "class"}}));
}

// A preparation that does not end is stopped at its limit: uv is killed,
// the project file restored, and the reason names the limit.
TEST_F(Analyze, PreparationLimit) {
  test::TempDir dir;
  // The folder has its own project file this time, so the test can tell whether an interrupted
  // preparation leaves it intact.
  const std::string project = "[project]\nname = \"p\"\nrequires-python = \">=3.8\"\n";
  dir.write("pyproject.toml", project);
  // This uv only sleeps, so no interpreter is ever made and the analysis is never reached.
  auto app = tools_.app_with_uv(tools_.script("uv", "sleep 30\n"));
  const std::string file = dir.write("a.py", "").string();
  // The limits are the other way round here: the preparation gets 300 ms and the analysis 30 s.
  auto r = analyze_python_file(dir.path().string(), file, app.get(), {}, AnalyzeLimits{300ms, 30s});
  ASSERT_FALSE(r);
  // The match stops at the opening bracket, because the preparation's own reason follows there and
  // is not fixed by this test.
  EXPECT_TRUE(r.error().starts_with(
      "Failed to resolve Python for file analysis:\n\nthe Python environment was not ready within 300 ms ("))
      << r.error();
  // The original text must stand at the start of the file; anything after it is not checked.
  EXPECT_TRUE(dir.read("pyproject.toml").starts_with(project)) << dir.read("pyproject.toml");
}

}  // namespace
}  // namespace zr::python::commands
