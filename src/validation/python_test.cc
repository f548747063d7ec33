/*
 * Runs the Python-reference check against real files in a temporary directory and pins the code,
 * text and position of what it reports. One YAML string feeds both the procedure and the location
 * map, since positions only agree when both come from the same text. The numbers in the trailing
 * comments are lines of that string, so inserting a line shifts the expected positions.
 */
#include "validation/python.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "procedure/schema/procedure.h"
#include "test_dir.h"

namespace zr::validation {
namespace {

using procedure::schema::ProcedureDefinition;

using Pos = std::tuple<uint64_t, uint64_t, uint64_t>;
// The end column is exclusive: the word python starting at column 5 is 6 bytes long and ends at
// 11.
Pos pos(const ValidationDiagnostic& d) { return {d.start_line, d.start_column, d.end_column}; }

ProcedureDefinition read(const std::string& text) {
  auto y = procedure::schema::read_procedure_yaml(text);
  EXPECT_TRUE(y) << y.error();
  return ProcedureDefinition::from(std::move(*y));
}

TEST(PythonModules, FindingsPerPhase) {
  test::TempDir dir;
  dir.write("phases/ok.py", "import x\n\nasync def run(dmm):\n    pass\n\nclass Fixture:\n    pass\n");
  dir.write("phases/base.py", "class Base(object):\n    pass\n");
  dir.write("phases/other.py", "def other():\n    pass\n");
  // The lone byte 0xE9 makes this file invalid UTF-8. Its phase asks for a name the text does not
  // hold, so searching the bytes anyway would show up as an extra finding.
  dir.write("phases/latin1.py", "def run():\n    s = '\xe9'\n");
  ::mkfifo((dir.path() / "phases/fifo.py").c_str(), 0600);
  const std::string text =
      "name: P\nversion: '1'\n"
      "main:\n"
      "  - name: Async\n    python: phases/ok.py:run\n"            // 4-5: found inside "async def run("
      "  - name: Class\n    python: phases.ok:Fixture\n"           // 6-7
      "  - name: Base\n    python: phases/base.py:Base\n"          // 8-9
      "  - name: Missing\n    python: phases/none.py:run\n"        // 10-11
      "  - name: NoCallable\n    python: phases/other.py:run\n"    // 12-13
      "  - name: Latin1\n    python: phases/latin1.py:nope\n"      // 14-15: not UTF-8, nothing
      "  - name: Pipe\n    python: phases/fifo.py:run\n"           // 16-17: never read
      "  - name: Bad Spec\n"                                       // 18
      "    measurements:\n      - name: V\n"                       // 19-20
      "    python: 'ab:b:c'\n"                                      // 21: the measurement hides it
      "  - name: Shell\n    executable:\n      command: ls\n";
  const auto got = validate_python_modules(read(text), dir.path(), YamlLocationMap(text));
  // Findings follow phase order, so these are Missing, NoCallable and Bad Spec. ASSERT stops here
  // on another count, before the indexing below.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].code, "invalid-python-spec");
  EXPECT_EQ(got[0].message,
            "Invalid Python spec: Python file not found: " + (dir.path() / "phases/none.py").string());
  EXPECT_EQ(pos(got[0]), Pos(11, 5, 11));
  EXPECT_EQ(got[1].code, "callable-not-found");
  EXPECT_EQ(got[1].message, "Function or class 'run' not found in module");
  EXPECT_EQ(got[1].start_line, 13u);
  EXPECT_EQ(got[2].code, "invalid-python-spec");
  EXPECT_EQ(got[2].message, "Invalid Python spec: Invalid spec format 'ab:b:c': too many ':' separators");
  // Placed at the phase's name when its python: line cannot be found.
  EXPECT_EQ(pos(got[2]), Pos(18, 11, 19));
}

TEST(PythonModules, UnlocatedPhaseStillGetsItsFinding) {
  test::TempDir dir;
  const std::string text = "name: P\nversion: '1'\nmain: [{name: A, python: gone.py}]\n";
  const auto got = validate_python_modules(read(text), dir.path(), YamlLocationMap(text));
  ASSERT_EQ(got.size(), 1u);
  // The resolver already refuses a file that was never there, so the code is not module-not-found.
  EXPECT_EQ(got[0].code, "invalid-python-spec");
  EXPECT_EQ(pos(got[0]), Pos(1, 1, 2));
}

}  // namespace
}  // namespace zr::validation
