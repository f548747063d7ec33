/*
 * Runs the strict loader against real entries in a temporary directory and compares the outcome,
 * usually the whole error text, since callers show that text to users behind their own prefix. The
 * tests follow a load from the outside in: path and file type, size and encoding, the YAML and
 * field stages, then the checks across a whole procedure. A case that must fail for one reason is
 * otherwise well formed, and a case with two faults pins which of them is reported. Cases inside a
 * test reuse one file name, so each load has to come before the next write.
 */
#include "procedure/loader/loader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "test_dir.h"

namespace zr::procedure::loader {
namespace {

namespace fs = std::filesystem;

// Returns the error of a load that must fail. If the load succeeds, the expectation is recorded
// and an empty string comes back, so error() is not called on a result that holds a value and the
// caller's comparison fails as well.
std::string load_error(const fs::path& p) {
  auto r = load_procedure_definition(p);
  EXPECT_FALSE(r.has_value()) << p;
  return r ? std::string() : r.error();
}

// The cases follow the order of the checks. "missing.txt" is both absent and wrongly named, and
// the absence is what gets reported.
TEST(Loader, PathChecksComeBeforeReading) {
  test::TempDir dir;
  EXPECT_EQ(load_error(dir.path() / "missing.txt"), "File not found: " + (dir.path() / "missing.txt").string());
  // The extension is compared with case: ".YAML" is refused although ".yaml" is accepted.
  dir.write("procedure.YAML", "name: a\nversion: '1'\n");
  EXPECT_EQ(load_error(dir.path() / "procedure.YAML"), "File must be a YAML file (.yaml or .yml)");
  dir.write("Makefile", "all:\n");
  EXPECT_EQ(load_error(dir.path() / "Makefile"), "File has no extension");
  // std::filesystem gives a name that is only a leading dot and text no extension, so ".yaml"
  // counts as having none. "x." differs: its extension is ".", which is present but not one of the
  // accepted two.
  dir.write(".yaml", "name: a\n");
  EXPECT_EQ(load_error(dir.path() / ".yaml"), "File has no extension");
  dir.write("x.", "name: a\n");
  EXPECT_EQ(load_error(dir.path() / "x."), "File must be a YAML file (.yaml or .yml)");
  // A directory with an accepted extension passes the name checks and fails only at the reading
  // step, hence the other prefix.
  fs::create_directory(dir.path() / "folder.yaml");
  EXPECT_EQ(load_error(dir.path() / "folder.yaml"),
            "Failed to read " + (dir.path() / "folder.yaml").string() + ": Is a directory (os error 21)");
  // Byte E9 is "é" in Latin-1. In UTF-8 it opens a three-byte sequence, and the line break after
  // it is no continuation byte, so the text is invalid.
  dir.write("latin1.yml", "name: caf\xe9\nversion: '1'\n");
  EXPECT_EQ(load_error(dir.path() / "latin1.yml"),
            "Failed to read " + (dir.path() / "latin1.yml").string() + ": stream did not contain valid UTF-8");
}

// Entries that are not regular files are refused before a byte is read,
// and the open never blocks (a named pipe without a writer would hold it
// for ever). A load that does block is released by opening the pipe's
// other end, so the test fails instead of hanging.
TEST(Loader, EntriesThatAreNotRegularFiles) {
  test::TempDir dir;
  const fs::path fifo = dir.path() / "fifo.yaml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Binding a Unix socket creates its entry in the file system, which is all this case needs;
  // nothing listens or connects.
  const fs::path sock = dir.path() / "socket.yaml";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed above and one byte less than the array is copied, so the path stays
  // null-terminated.
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Links are followed before the type is judged: this one has to be reported as a character
  // device, and to-fifo.yml as a named pipe.
  fs::create_symlink("/dev/zero", dir.path() / "zero.yaml");
  fs::create_symlink(fifo, dir.path() / "to-fifo.yml");
  fs::create_directory(dir.path() / "folder.yaml");

  struct Case {
    const char* name;
    const char* error;
  } cases[] = {
      {"fifo.yaml", "not a regular file (a named pipe)"},
      {"to-fifo.yml", "not a regular file (a named pipe)"},
      {"socket.yaml", "not a regular file (a socket)"},
      {"zero.yaml", "not a regular file (a character device)"},
      {"folder.yaml", "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    const fs::path p = dir.path() / c.name;
    // The load runs on its own thread so that the test can time it. The path is captured by value,
    // so the task does not depend on the loop variable.
    auto pending = std::async(std::launch::async, [p] { return load_procedure_definition(p); });
    // Twenty seconds is only the bound for a load that hangs; a refusal ends the wait at once. The
    // pipe must be opened before get() below, which would otherwise wait for the blocked thread
    // without end.
    if (pending.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": the load blocked";
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
    auto r = pending.get();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), "Failed to read " + p.string() + ": " + c.error);
  }
  ::close(listener);
}

// A file over the size limit is refused by its size, not by what was read.
TEST(Loader, TooLargeGivesTheFileSize) {
  test::TempDir dir;
  // One byte over the limit (16777217) and well over it (20971520). The second shows that the
  // message gives the real file size and not the point where reading would have stopped.
  for (uint64_t size : {(16u << 20) + 1u, 20u << 20}) {
    const fs::path p = dir.write("big.yaml", "");
    // Extending the empty file sets its length without writing the content.
    fs::resize_file(p, size);  // sparse
    EXPECT_EQ(load_error(p), fmt::format("Failed to parse YAML: document is too large ({} bytes, the limit is {})",
                                         size, 16u << 20));
  }
  // The text before the filler is 8 + 13 + 2 = 23 bytes, so the file is exactly 16777216 bytes
  // long. The limit itself is still accepted, and the filler is a YAML comment, which leaves the
  // procedure valid.
  const fs::path p = dir.write("fits.yaml", "name: a\nversion: '1'\n# " + std::string((16u << 20) - 23, 'x'));
  ASSERT_EQ(fs::file_size(p), 16u << 20);
  EXPECT_TRUE(load_procedure_definition(p).has_value());
}

// A file saved with a UTF-8 byte-order mark loads; positions leave it out.
TEST(Loader, ByteOrderMark) {
  test::TempDir dir;
  // Windows line endings are covered here too: the name must come out as "Demo" without a carriage
  // return.
  auto p = dir.write("p.yaml", "\xEF\xBB\xBFname: Demo\r\nversion: '1'\r\nmain:\r\n  - name: A\r\n");
  auto r = load_procedure_definition(p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "Demo");
  EXPECT_EQ(r->main.size(), 1u);
  p = dir.write("p.yaml", "\xEF\xBB\xBFname: a\nversion: '1'\nmain:\n  - python: x.py\n");
  EXPECT_EQ(load_error(p), "Failed to parse YAML: main[0]: missing field `name` at line 4 column 5");
}

TEST(Loader, StageErrorsCarryTheirPrefix) {
  test::TempDir dir;
  auto p = dir.write("p.yaml", "name: a\nversion: '1'\nmain:\n  - python: x.py\n");
  EXPECT_EQ(load_error(p), "Failed to parse YAML: main[0]: missing field `name` at line 4 column 5");
  p = dir.write("p.yaml", "name: a\nversion: [\n");
  // Only the prefix is compared, because the rest is the wording of the YAML parser.
  EXPECT_TRUE(load_error(p).starts_with("Failed to parse YAML: ")) << load_error(p);
  p = dir.write("p.yaml", "name: ''\nversion: '1'\n");
  EXPECT_EQ(load_error(p),
            "Validation failed: name: Validation error: length [{\"min\": Number(1), \"max\": Number(100), "
            "\"value\": String(\"\")}]");
  p = dir.write("p.yaml", "name: a\nversion: '1'\nunit:\n  auto_identify: true\n");
  EXPECT_EQ(load_error(p), "Validation failed: auto_identify requires serial_number.default_value to be set");
}

// The phase checks put no stage prefix before their text. The first case also shows that a phase
// is called by its name, 'Both Ways', and not by its key.
TEST(Loader, PhaseChecksInOrder) {
  test::TempDir dir;
  auto p = dir.write("p.yaml",
                     "name: a\nversion: '1'\n"
                     "main:\n  - name: M\n    python: m.py\n"
                     "teardown:\n  - name: Both Ways\n    key: both\n    python: t.py\n    executable:\n      command: echo\n");
  EXPECT_EQ(load_error(p), "Phase 'Both Ways' has both python and executable runtimes defined (only one allowed)");

  // Two faults in one file: the component width in main is reported, not the double runtime in
  // teardown. A width of 0% is itself refused, so the lower bound in the message is exclusive.
  p = dir.write("p.yaml",
                "name: a\nversion: '1'\n"
                "main:\n  - name: M\n    ui:\n      components:\n        - type: image\n          key: pic\n          width: 0%\n"
                "teardown:\n  - name: T\n    python: t.py\n    executable:\n      command: echo\n");
  EXPECT_EQ(load_error(p), "Component 'pic': width must be between 0% and 100%, got '0%'");

  // Builds n options, v0 to v(n-1), indented to sit under the "options:" key that the next helper
  // writes.
  auto options = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "            - value: v" + std::to_string(i) + "\n              label: L\n";
    return s;
  };
  auto with = [&](const char* type, int n) {
    return "name: a\nversion: '1'\nmain:\n  - name: M\n    ui:\n      components:\n        - type: " +
           std::string(type) + "\n          key: pick\n          options:\n" + options(n);
  };
  // 12 is the last accepted count for image_choice and 13 the first refused. The 20 options of a
  // select load because the limit covers the image kinds only.
  p = dir.write("p.yaml", with("image_choice", 13));
  EXPECT_EQ(load_error(p), "Component 'pick' has 13 options (max 12 for image_choice/image_checklist)");
  p = dir.write("p.yaml", with("image_choice", 12));
  EXPECT_TRUE(load_procedure_definition(p).has_value());
  p = dir.write("p.yaml", with("select", 20));
  EXPECT_TRUE(load_procedure_definition(p).has_value());
}

// A validator that no reading can pass refuses the load, as the editor
// words it, at the line and column of the validator; the first one counts.
TEST(Loader, ValidatorsNoReadingCanPass) {
  test::TempDir dir;
  auto procedure = [](const std::string& validators) {
    return "name: a\nversion: '1'\nmain:\n  - name: Check\n    measurements:\n      - name: Serial Number\n"
           "        validators:\n" + validators;
  };
  struct Case {
    const char* what;
    std::string validators;
    std::string error;  // "" when the procedure loads
  };
  // The first case holds two bad validators, and only validators[0] may be named. In the second,
  // 1e400 is beyond the range of a double and arrives as infinity, so the message says .inf; 1e300
  // in the last case still fits.
  const Case cases[] = {
      {"a pattern that does not compile",
       "          - operator: matches\n            expected_value: '(?<!x)y'\n"
       "          - operator: '<'\n            expected_value: .inf\n",
       "Phase 'Check', measurement 'Serial Number', validators[0]: pattern '(?<!x)y' is not a valid regular "
       "expression: invalid perl operator: (?< at line 8 column 13"},
      {"a limit that is not a finite number",
       "          - operator: matches\n            expected_value: '^SN'\n"
       "          - {operator: '<', expected_value: 1e400}\n",
       "Phase 'Check', measurement 'Serial Number', validators[1]: operator '<' needs a finite number as its limit, "
       "got .inf at line 10 column 13"},
      {"a good pattern and a finite limit",
       "          - operator: matches\n            expected_value: '^SN-\\d+$'\n"
       "          - {operator: '<', expected_value: 1e300}\n",
       ""},
  };
  for (const Case& c : cases) {
    const fs::path p = dir.write("p.yaml", procedure(c.validators));
    auto r = load_procedure_definition(p);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error();
    } else {
      // Stops the test if the load succeeded, since r.error() on the next line needs a failed
      // result.
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
}

TEST(Loader, TheFileIsNeverWritten) {
  test::TempDir dir;
  // The extra spaces, the unquoted version and the undeclared key are details that a rewrite from
  // the model could lose, so comparing the bytes afterwards would reveal one. The text must also
  // load, which shows that an unknown top-level key is no error.
  std::string text = "name:   Demo  \nversion: 1.0\nextra: kept in the file\n";
  auto p = dir.write("p.yaml", text);
  auto r = load_procedure_definition(p);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "Demo");
  EXPECT_EQ(dir.read("p.yaml"), text);
}

}  // namespace
}  // namespace zr::procedure::loader
