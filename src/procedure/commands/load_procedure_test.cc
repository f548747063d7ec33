/*
 * Loads procedure files from a temporary directory and checks the two kinds of outcome: a
 * CommandError when no text could be obtained, and otherwise a response whose problems are
 * diagnostics. The app handle is null throughout. The tests that infer plugs need the real uv on
 * the search path. Some tests change state of the whole process, namely the current folder and
 * environment variables, so they must not run beside others in the same process.
 */
#include "procedure/commands/load_procedure.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/log_capture.h"
#include "doc/json.h"
#include "doc/yaml.h"
#include "process/program_path.h"
#include "procedure/schema/procedure.h"
#include "test_dir.h"

namespace zr::procedure::commands {
namespace {

namespace fs = std::filesystem;
using error::ErrorCode;

// Ends inside the only phase, so a test can append a key indented by four spaces to extend phase
// A, or an unindented one to extend the document.
const std::string kValid = "name: P\nversion: '1'\nmain:\n  - name: A\n";

TEST(LoadProcedure, CommandErrors) {
  test::TempDir dir;
  dir.write("sub/x.yaml", kValid);
  dir.write("latin1.yaml", "name: \xe9\nversion: '1'\n");
  const std::string missing = (dir.path() / "none.yaml").string();
  struct Case {
    std::string path;
    ErrorCode code;
    std::string message_start;
  };
  // Despite its name, message_start holds the whole message, since it is compared for equality.
  // The cases stop at different steps: the missing and the empty path at stat, "/" at the check
  // for a relative part, the folder at its first read (opening it succeeds) and the Latin-1 file
  // at the UTF-8 check.
  const Case cases[] = {
      {missing, ErrorCode::FileNotFound, "File not found: " + missing},
      {"", ErrorCode::FileNotFound, "File not found: "},
      {(dir.path() / "sub").string(), ErrorCode::IoError,
       "Failed to read " + (dir.path() / "sub").string() + ": Is a directory (os error 21)"},
      {(dir.path() / "latin1.yaml").string(), ErrorCode::IoError,
       "Failed to read " + (dir.path() / "latin1.yaml").string() + ": stream did not contain valid UTF-8"},
      {"/", ErrorCode::IoError, "Cannot determine procedure directory"},
  };
  // Must exist before the loop to catch any record. The first log line comes after a successful
  // read, which none of these five cases reaches.
  log::CaptureSink sink;
  for (const Case& c : cases) {
    auto r = load_procedure(c.path, nullptr);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path;
    EXPECT_EQ(r.error().message, c.message_start) << c.path;
  }
  EXPECT_TRUE(sink.records().empty());  // nothing is logged for them
}

TEST(LoadProcedure, TolerantResults) {
  test::TempDir dir;
  dir.write("empty.yaml", "");
  dir.write("procedure.txt", kValid);
  dir.write("orphan.yaml", kValid + "    depends_on: [gone]\n");
  const fs::path fifo = dir.path() / "pipe.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto empty = load_procedure((dir.path() / "empty.yaml").string(), nullptr);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->procedure_dir, dir.path().string());
  // A document that cannot be read as a procedure still gives a config, recognisable by this
  // placeholder name.
  EXPECT_EQ(empty->config.name, "Invalid YAML");
  EXPECT_FALSE(empty->validation.is_valid);
  ASSERT_EQ(empty->validation.diagnostics.size(), 1u);
  EXPECT_TRUE(empty->validation.diagnostics[0].message.starts_with("YAML schema error: "));

  // A pipe without a writer reads as empty instead of waiting.
  auto pipe = load_procedure(fifo.string(), nullptr);
  ASSERT_TRUE(pipe);
  // The pipe takes the same way as the empty file, as both arrive as zero bytes of text.
  EXPECT_EQ(pipe->validation.diagnostics.at(0).code, "schema-parse-error");

  // Created after the first two loads and read before the last one, so its records belong to the
  // procedure.txt load alone.
  log::CaptureSink sink;
  auto txt = load_procedure((dir.path() / "procedure.txt").string(), nullptr);
  ASSERT_TRUE(txt);
  EXPECT_TRUE(txt->validation.is_valid);
  // The extension is not checked by this command. The comparison of the whole JSON also pins the
  // member order, the key "a" derived from the name "A" and the empty defaults.
  EXPECT_EQ(doc::write_json(txt->to_json()),
            R"({"procedure_dir":")" + dir.path().string() +
                R"(","config":{"name":"P","version":"1","description":"","plugs":[],"main":[{"key":"a","name":"A"}]},)"
                R"("validation":{"is_valid":true,"diagnostics":[],"phase_plugs":{}}})");
  std::vector<std::string> commands;
  // Validation may log under other targets, so only this command's own records are compared.
  for (const auto& r : sink.records())
    if (r.target == "zintrover_studio_lib::procedure::commands") commands.push_back(r.message);
  EXPECT_EQ(commands, (std::vector<std::string>{
                          "[LOAD_PROCEDURE] Loading: " + (dir.path() / "procedure.txt").string(),
                          "[LOAD_PROCEDURE] Returning validation: valid=true, diagnostics=0",
                      }));

  // The dependency names a phase that does not exist: the load succeeds and the fault appears only
  // as a diagnostic.
  auto orphan = load_procedure((dir.path() / "orphan.yaml").string(), nullptr);
  ASSERT_TRUE(orphan);
  EXPECT_FALSE(orphan->validation.is_valid);
  ASSERT_EQ(orphan->validation.diagnostics.size(), 1u);
  EXPECT_EQ(orphan->validation.diagnostics[0].code, "orphaned-dependency");
}

TEST(LoadProcedure, TooLargeFileIsReadOnlyToTheLimit) {
  test::TempDir dir;
  const size_t limit = doc::YamlLimits{}.max_bytes;
  // The quote is never closed, so the text would also fail as YAML; the single size finding shows
  // that the size is checked first.
  std::string big = kValid + "description: '";
  big.resize(limit + 4096, 'x');
  dir.write("big.yaml", big);
  auto r = load_procedure((dir.path() / "big.yaml").string(), nullptr);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->validation.diagnostics.size(), 1u);
  // The file has limit + 4096 bytes, but the message says limit + 1, because reading stops one
  // byte past the limit.
  EXPECT_EQ(r->validation.diagnostics[0].message,
            fmt::format("YAML schema error: document is too large ({} bytes, the limit is {})", limit + 1, limit));
}

// A bare file name: the directory is "" and the checks work in the current
// folder (its phases/ module is found).
TEST(LoadProcedure, BareFileName) {
  test::TempDir dir;
  dir.write("phases/a.py", "def run():\n    pass\n");
  dir.write("p.yaml", "name: P\nversion: '1'\nmain:\n  - name: A\n    python: phases/a.py:run\n"
                      "  - name: B\n    python: phases/a.py:nope\n");
  // The current folder belongs to the whole process. It is put back before the assertions, so a
  // failing one cannot leave later tests in the temporary directory.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  auto r = load_procedure("p.yaml", nullptr);
  fs::current_path(before);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->procedure_dir, "");
  ASSERT_EQ(r->validation.diagnostics.size(), 1u);
  EXPECT_EQ(r->validation.diagnostics[0].code, "callable-not-found");
  EXPECT_EQ(r->validation.diagnostics[0].start_line, 7u);

  // Inference too works in the current folder (the real uv prepares it).
  ASSERT_TRUE(process::find_on_search_path("uv")) << "uv is not on the search path (scripts/setup.sh installs it)";
  // The parameter is named like the plug's key, which is how the phase is matched to the plug.
  dir.write("phases/a.py", "def run(dmm):\n    pass\n");
  dir.write("q.yaml", "name: P\nversion: '1'\nplugs:\n  - key: dmm\n    name: Meter\n    python: phases/a.py:run\n"
                      "main:\n  - name: A\n    python: phases.a:run\n");
  fs::current_path(dir.path());
  auto q = load_procedure("q.yaml", nullptr);
  fs::current_path(before);
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->validation.is_valid);
  // The map goes from the phase's name to the keys of the plugs it uses.
  EXPECT_EQ(q->validation.phase_plugs, (validation::PhasePlugs{{"A", {"dmm"}}}));
}

// A file saved by our writer: phases whose keys are not derived from their
// names are written key first; their findings are still placed at their
// names, and no phase is taken for a plug.
TEST(LoadProcedure, FileSavedByOurWriter) {
  test::TempDir dir;
  // Both phases carry the key "step", which neither name would give, so the writer has to write
  // the keys out. The duplicate key and the unknown dependency supply the two findings.
  auto y = schema::read_procedure_yaml(
      "name: P\nversion: '1'\n"
      "plugs:\n  - name: Meter\n    key: dmm\n    python: plugs/dmm.py:Dmm\n"
      "main:\n"
      "  - name: First\n    key: step\n"
      "  - name: Second\n    key: step\n    depends_on: [missing]\n");
  ASSERT_TRUE(y) << y.error();
  const std::string text = schema::write_procedure_yaml(schema::ProcedureDefinition::from(std::move(*y)));
  // Guards the premise: if the writer put the name first, the checks below would pass without
  // testing the key-first layout.
  ASSERT_NE(text.find("- key: step\n"), std::string::npos) << text;
  dir.write("saved.yaml", text);
  auto line_of = [&](std::string_view needle) {
    const size_t at = text.find(needle);
    return static_cast<uint64_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1);
  };

  auto r = load_procedure((dir.path() / "saved.yaml").string(), nullptr);
  ASSERT_TRUE(r);
  const auto& d = r->validation.diagnostics;
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].code, "duplicate-phase-key");
  EXPECT_EQ(d[0].start_line, line_of("name: Second"));
  ASSERT_EQ(d[0].related_info.size(), 1u);
  // The finding sits at the second phase and refers back to the first one that took the key.
  EXPECT_EQ(d[0].related_info[0].start_line, line_of("name: First"));
  EXPECT_EQ(d[1].code, "orphaned-dependency");
  EXPECT_EQ(d[1].start_line, line_of("name: Second"));
}

}  // namespace
}  // namespace zr::procedure::commands

namespace zr::procedure::commands {
namespace {

// With plugs and Python phases the command prepares the environment (the
// real uv) and answers the inferred plugs.
TEST(LoadProcedure, InfersPlugsWithTheRealEnvironment) {
  // A missing uv fails the test and does not skip it. The two settings that follow are made
  // without overwriting, so values already in the environment win, and they stay set for the rest
  // of the process.
  ASSERT_TRUE(process::find_on_search_path("uv")) << "uv is not on the search path (scripts/setup.sh installs it)";
  ::setenv("UV_PYTHON_DOWNLOADS", "never", 0);
  ::setenv("UV_SYSTEM_CERTS", "true", 0);
  test::TempDir dir;
  dir.write("plugs/dmm.py", "class Dmm:\n    pass\n");
  // Of the three parameters only dmm is a plug's key; the other two must neither be listed as
  // plugs nor cause a diagnostic.
  dir.write("phases/measure.py", "def run(run, dmm, fixture):\n    pass\n");
  dir.write("p.yaml", "name: P\nversion: '1'\nplugs:\n  - key: dmm\n    name: Meter\n    python: plugs/dmm.py:Dmm\n"
                      "main:\n  - name: Measure\n    python: phases/measure.py:run\n");
  auto r = load_procedure((dir.path() / "p.yaml").string(), nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(doc::write_json(r->validation.to_json()),
            R"({"is_valid":true,"diagnostics":[],"phase_plugs":{"Measure":["dmm"]}})");
  // The environment is created beside the procedure file, not in the current folder.
  EXPECT_TRUE(fs::exists(dir.path() / ".venv"));
}

}  // namespace
}  // namespace zr::procedure::commands
