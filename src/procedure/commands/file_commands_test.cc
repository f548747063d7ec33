/*
 * Runs the file and folder commands on real files in a fresh temporary directory and checks both
 * the returned result and what the call left on disk. Error texts are compared whole where the
 * reason is fixed, and by prefix elsewhere. After a write, the folder listing is compared too, so
 * a leftover temporary file fails the test. The expected errno texts and numbers are those of
 * Linux.
 */
#include "procedure/commands/file_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_probe.h"
#include "test_dir.h"

namespace zr::procedure::commands {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

using test::mode_of;
using test::names_in;

// A template because the commands carry different value types. ASSERT_FALSE returns from this
// helper only, so a loop over cases goes on with the next one after a failure.
template <class T>
void expect_io_error(const CommandResult<T>& r, const std::string& message) {
  ASSERT_FALSE(r.has_value()) << message;
  EXPECT_EQ(r.error().code, error::ErrorCode::IoError);
  EXPECT_EQ(r.error().message, message);
}

TEST(ReadProcedureFile, ReturnsTheBytesOrNamesThePathAndTheSystemError) {
  test::TempDir dir;
  // A two-byte character, a CRLF, a blank line and trailing spaces without a final newline:
  // converting line ends or trimming would break the comparison.
  const std::string text = "name: Caf\xC3\xA9\r\nversion: '1'\n\n  trailing  ";
  const std::string file = dir.write("p.yaml", text).string();
  auto read = read_procedure_file(file);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, text);
  dir.write("empty.yaml", "");
  EXPECT_EQ(read_procedure_file((dir.path() / "empty.yaml").string()).value(), "");

  dir.write("folder/keep.txt", "x");
  // The byte E9 opens a three-byte sequence in UTF-8, and the newline after it cannot continue
  // one, so the text is invalid.
  dir.write("latin1.yaml", "name: Caf\xE9\n");
  fs::create_symlink(dir.path() / "gone.yaml", dir.path() / "dangling.yaml");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {(dir.path() / "missing.yaml").string(), "No such file or directory (os error 2)"},
      {(dir.path() / "folder").string(), "Is a directory (os error 21)"},
      {(dir.path() / "latin1.yaml").string(), "stream did not contain valid UTF-8"},
      {(dir.path() / "dangling.yaml").string(), "No such file or directory (os error 2)"},
      {file + "/below", "Not a directory (os error 20)"},
  };
  // The message names the path as it was passed, so the dangling link is reported under its own
  // name and not that of its target.
  for (const Case& c : cases) expect_io_error(read_procedure_file(c.path), "Failed to read " + c.path + ": " + c.error);
}

TEST(WriteProcedureFile, ReplacesTheWholeFileKeepingItsModeAndLeavesNothingElse) {
  test::TempDir dir;
  const std::string file = (dir.path() / "p.yaml").string();
  ASSERT_TRUE(write_procedure_file(file, "name: A\nversion: '1'\n"));
  EXPECT_EQ(dir.read("p.yaml"), "name: A\nversion: '1'\n");

  // 0640 differs from the usual modes of a new file, so a replacement that did not carry the mode
  // over would show. The new text has 5 bytes against 21 before, so an overwrite without
  // truncation would leave a tail.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(write_procedure_file(file, "short"));
  EXPECT_EQ(dir.read("p.yaml"), "short");
  EXPECT_EQ(mode_of(file), 0640u);

  ASSERT_TRUE(write_procedure_file(file, ""));
  EXPECT_EQ(dir.read("p.yaml"), "");
  EXPECT_EQ(names_in(dir.path()), Strings{"p.yaml"});
}

TEST(WriteProcedureFile, WritesThroughALinkToItsTarget) {
  test::TempDir dir;
  dir.write("real/p.yaml", "old");
  fs::create_directory(dir.path() / "links");
  // The chain is twice.yaml to links/p.yaml to ../real/p.yaml. The last step counts from the
  // folder that holds the link, so resolving it against the current folder would miss the file.
  fs::create_symlink("../real/p.yaml", dir.path() / "links" / "p.yaml");  // relative target
  fs::create_symlink(dir.path() / "links" / "p.yaml", dir.path() / "twice.yaml");

  ASSERT_TRUE(write_procedure_file((dir.path() / "twice.yaml").string(), "new"));
  // is_symlink looks at the entry itself. A writer that renamed its new file over the given path
  // would have turned a link into a regular file here.
  EXPECT_TRUE(fs::is_symlink(dir.path() / "twice.yaml"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "links" / "p.yaml"));
  EXPECT_EQ(dir.read("real/p.yaml"), "new");
  // Checks the target's folder, where a temporary file made beside the target would be left.
  EXPECT_EQ(names_in(dir.path() / "real"), Strings{"p.yaml"});

  // A dangling link gets its target created, as writing through it would.
  fs::create_symlink("made.yaml", dir.path() / "dangling.yaml");
  ASSERT_TRUE(write_procedure_file((dir.path() / "dangling.yaml").string(), "made"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling.yaml"));
  EXPECT_EQ(dir.read("made.yaml"), "made");

  // The link points at itself, so following it has no end; the command must give up with the
  // system's error.
  fs::create_symlink("loop.yaml", dir.path() / "loop.yaml");
  const std::string loop = (dir.path() / "loop.yaml").string();
  expect_io_error(write_procedure_file(loop, "x"),
                  "Failed to write " + loop + ": Too many levels of symbolic links (os error 40)");
}

TEST(WriteProcedureFile, AFailedWriteLeavesTheOldContentAndCreatesNoFolder) {
  test::TempDir dir;
  const std::string in_missing = (dir.path() / "gone" / "p.yaml").string();
  auto missing = write_procedure_file(in_missing, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, error::ErrorCode::IoError);
  // Only the start and the system's reason are pinned; the wording between them is left open.
  EXPECT_TRUE(missing.error().message.starts_with("Failed to write " + in_missing + ": ")) << missing.error().message;
  EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);
  // The write must not create the missing parent folder, which would turn a mistyped path into a
  // new tree.
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));

  dir.write("p.yaml/keep.txt", "kept");  // a folder where the file should be
  const std::string onto_folder = (dir.path() / "p.yaml").string();
  auto folder = write_procedure_file(onto_folder, "x");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message.starts_with("Failed to write " + onto_folder + ": ")) << folder.error().message;
  EXPECT_EQ(dir.read("p.yaml/keep.txt"), "kept");
  // The failed write must also have removed any temporary file it put beside the folder.
  EXPECT_EQ(names_in(dir.path()), Strings{"p.yaml"});
}

// A write the system stops half way (the file size limit) leaves the old
// file whole and no temporary file behind.
TEST(WriteProcedureFile, AWriteThatCannotCompleteLeavesTheOldFile) {
  test::TempDir dir;
  const std::string old_text = "name: Old\nversion: '1'\n";
  const std::string file = dir.write("p.yaml", old_text).string();

  CommandResult<void> r;
  {
    // The inner block ends the limit before the checks below run, while the result outlives it.
    // 100000 bytes against 4096 means the write fails part way and not at the open.
    test::FileSizeLimit limit(4096);
    r = write_procedure_file(file, std::string(100000, 'x'));
  }

  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to write " + file + ": ")) << r.error().message;
  EXPECT_NE(r.error().message.find("File too large"), std::string::npos) << r.error().message;
  EXPECT_EQ(dir.read("p.yaml"), old_text);
  EXPECT_EQ(names_in(dir.path()), Strings{"p.yaml"});
}

// Readers racing many writers of one file only ever see a whole text.
TEST(WriteProcedureFile, ConcurrentReadersSeeTheOldTextOrTheNewNeverAPart) {
  test::TempDir dir;
  // The texts differ in both letter and length, so a mixture, a truncated text or an empty file
  // equals neither of them.
  const std::string a(200000, 'a');
  const std::string b(100000, 'b');
  const std::string file = dir.write("p.yaml", a).string();
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      // Even sums write b and odd sums write a: in round 0, writers 0 and 2 write b while 1 and 3
      // write a. Both texts therefore compete throughout the 80 writes.
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(write_procedure_file(file, (i + w) % 2 ? a : b));
    });
  }
  std::thread reader([&] {
    while (!done) {
      auto text = read_procedure_file(file);
      // A failed read counts as torn as well, because the name must lead to a complete file at
      // every moment, even during a replacement.
      if (!text || (*text != a && *text != b)) ++torn;
    }
  });
  // The order matters: setting the flag before the writers are joined would stop the reader while
  // writes still run, and joining the reader before setting it would never return.
  for (auto& t : writers) t.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(names_in(dir.path()), Strings{"p.yaml"});
}

TEST(FileExists, FollowsLinksAndNeverFails) {
  test::TempDir dir;
  dir.write("f.yaml", "x");
  fs::create_directory(dir.path() / "d");
  fs::create_directory_symlink(dir.path() / "d", dir.path() / "to_d");
  fs::create_symlink(dir.path() / "nothing", dir.path() / "dangling");
  // A link counts as existing only if its target does, and a folder counts like a file. A path
  // below a regular file is an error to the system but plain false here.
  struct Case {
    const char* rel;
    bool exists;
  } cases[] = {{"f.yaml", true}, {"d", true},         {"to_d", true},
               {"missing", false}, {"dangling", false}, {"f.yaml/below", false}};
  for (const Case& c : cases) EXPECT_EQ(file_exists((dir.path() / c.rel).string()), c.exists) << c.rel;
}

TEST(CreateDirectory, CreatesEveryLevelOnceAndRefusesANonFolder) {
  test::TempDir dir;
  const std::string deep = (dir.path() / "a" / "b" / "c").string();
  ASSERT_TRUE(create_directory(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  // The file in the deepest folder shows that the second call accepts the existing tree and does
  // not recreate it.
  dir.write("a/b/c/keep.txt", "kept");
  ASSERT_TRUE(create_directory(deep));
  EXPECT_EQ(dir.read("a/b/c/keep.txt"), "kept");

  const std::string file = dir.write("f", "x").string();
  // An existing entry is success only when it is a folder; a regular file is refused and keeps its
  // content.
  auto onto_file = create_directory(file);
  ASSERT_FALSE(onto_file);
  EXPECT_EQ(onto_file.error().code, error::ErrorCode::IoError);
  EXPECT_TRUE(onto_file.error().message.starts_with("Failed to create directory " + file + ": "))
      << onto_file.error().message;
  EXPECT_EQ(dir.read("f"), "x");
  // Here the obstacle is a parent in the path and not its last part.
  auto below_file = create_directory(file + "/sub");
  ASSERT_FALSE(below_file);
  EXPECT_TRUE(below_file.error().message.starts_with("Failed to create directory " + file + "/sub: "));
}

TEST(DeleteDirectory, RemovesTheTreeWithoutFollowingLinks) {
  test::TempDir dir;
  dir.write("outside/keep.txt", "kept");
  dir.write("tree/a.yaml", "x");
  dir.write("tree/sub/deeper/b.yaml", "x");
  dir.write("tree/.hidden/c", "x");
  // A recursive removal that followed this link would empty the outside folder, which the check on
  // keep.txt would catch.
  fs::create_directory_symlink(dir.path() / "outside", dir.path() / "tree" / "sub" / "to_outside");
  fs::create_symlink(dir.path() / "outside" / "keep.txt", dir.path() / "tree" / "to_file");
  fs::create_symlink(dir.path() / "nothing", dir.path() / "tree" / "dangling");

  ASSERT_TRUE(delete_directory((dir.path() / "tree").string()));
  // symlink_status does not follow links, so even a dangling link left under this name would count
  // as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "tree")));
  EXPECT_EQ(dir.read("outside/keep.txt"), "kept");

  // A link named by the path is removed itself, also written with a "/".
  for (const char* text : {"link", "link/", "link//"}) {
    // Made anew in each round because the round before removed it. The system resolves "link/" to
    // the folder behind the link, so the command has to handle the trailing slashes for the link
    // itself to go.
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "link");
    ASSERT_TRUE(delete_directory((dir.path() / text).string())) << text;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link"))) << text;
    EXPECT_EQ(dir.read("outside/keep.txt"), "kept") << text;
  }
  dir.write("tree2/x/y", "x");
  ASSERT_TRUE(delete_directory((dir.path() / "tree2").string() + "/"));
  EXPECT_FALSE(fs::exists(dir.path() / "tree2"));

  // A folder that is already gone counts as deleted.
  EXPECT_TRUE(delete_directory((dir.path() / "missing").string()));
  fs::create_symlink(dir.path() / "nothing", dir.path() / "dangling");  // cannot be inspected: nothing to do
  EXPECT_TRUE(delete_directory((dir.path() / "dangling").string()));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling"));

  const std::string file = (dir.path() / "outside" / "keep.txt").string();
  // A regular file is refused, not removed, although the path exists.
  expect_io_error(delete_directory(file), "Failed to delete directory " + file + ": Not a directory (os error 20)");
  EXPECT_EQ(dir.read("outside/keep.txt"), "kept");
}

TEST(ListYamlFiles, SortedRelativePathsBelowTheFolder) {
  test::TempDir dir;
  for (const char* f : {"B.yaml", "a.yml", "c.YAML", "notes.txt", "pending/x.yaml", "sub/pending/y.yaml",
                        "sub/z.yaml", ".venv/cfg.yaml", ".yaml", "a/b.yaml", "reports/r.yml"})
    dir.write(f, "x");
  // Left out are c.YAML (the extension is case-sensitive), notes.txt, .yaml (a bare dot name has
  // no extension) and what lies in a pending folder at either depth, while the hidden .venv is
  // searched. The order is by bytes of the whole string: "a.yml" comes before "a/b.yaml" because
  // '.' is 2E and '/' is 2F. Comparing path parts would swap them.
  const Strings expected{".venv/cfg.yaml", "B.yaml", "a.yml", "a/b.yaml", "reports/r.yml", "sub/z.yaml"};
  auto files = list_yaml_files(dir.path().string());
  ASSERT_TRUE(files) << files.error().message;
  EXPECT_EQ(*files, expected);
  EXPECT_EQ(list_yaml_files(dir.path().string() + "/").value(), expected);

  // A missing folder gives an empty list, not an error.
  auto missing = list_yaml_files((dir.path() / "missing").string());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());

  auto on_file = list_yaml_files((dir.path() / "B.yaml").string());
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error().code, error::ErrorCode::IoError);
  EXPECT_TRUE(on_file.error().message.starts_with("Failed to read directory: ")) << on_file.error().message;
  // Unlike the read and write errors, this message leaves the path out.
  EXPECT_EQ(on_file.error().message.find(dir.path().string()), std::string::npos);
}

TEST(ListSubdirectories, SortedFullPathsOfTheFolders) {
  test::TempDir dir;
  const fs::path p = dir.path() / "p";
  // The inner folders must not appear in the result, which covers direct children only.
  for (const char* d : {"b", ".git", "A"}) fs::create_directories(p / d / "inner");
  dir.write("p/f", "x");
  dir.write("elsewhere/x", "x");
  fs::create_directory_symlink(dir.path() / "elsewhere", p / "linked");
  fs::create_symlink(dir.path() / "nothing", p / "dangling");
  const std::string base = p.string();
  // A link to a folder is listed under its own path, not its target's; the file and the dangling
  // link are dropped. Byte order puts '.' before capitals and capitals before small letters.
  const Strings expected{base + "/.git", base + "/A", base + "/b", base + "/linked"};
  EXPECT_EQ(list_subdirectories(base).value(), expected);
  EXPECT_EQ(list_subdirectories(base + "/").value(), expected);  // no second "/"

  EXPECT_TRUE(list_subdirectories((dir.path() / "missing").string()).value().empty());
  auto on_file = list_subdirectories((p / "f").string());
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error().code, error::ErrorCode::IoError);
  EXPECT_EQ(on_file.error().message, "Failed to read directory: Not a directory (os error 20)");
}

}  // namespace
}  // namespace zr::procedure::commands
