/*
 * Runs the report commands on real files in temporary directories and compares their JSON, error
 * texts and log messages with what is expected. Reports are built in memory, stored through
 * write_report() and, after a mark, read back and parsed again. Where a result follows the
 * directory's listing order, the tests accept either order or list the directory themselves. Some
 * cases rely on Linux's /proc, and one part runs only as root. The last test changes PATH and the
 * working directory, which the whole process shares, and puts both back.
 */
#include "reports/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log_capture.h"
#include "doc/json.h"
#include "eventually.h"
#include "proc_probe.h"
#include "reports/commands_mime.h"
#include "test_dir.h"

namespace zr::reports::commands {
namespace {

namespace fs = std::filesystem;
using execution::job::Outcome;
using log::Level;

// A phase has no attachments unless a test passes some, which is what has_attachments in the
// summaries depends on.
Phase phase_with(Outcome outcome, std::vector<std::string> attachments = {}) {
  Phase p;
  p.name = "P";
  p.job_id = "j";
  p.slot_id = "A";
  p.outcome = outcome;
  p.attachments = std::move(attachments);
  return p;
}

// Everything but the timestamp and the run id is fixed, so expected JSON can spell out 42 and
// "exec". The outcome is left at its default, which the summaries show as "pass".
Report report_at(int64_t timestamp, std::string run_id = "run") {
  Report r;
  r.run_id = std::move(run_id);
  r.execution_id = "exec";
  r.timestamp = timestamp;
  r.duration_ms = 42;
  r.procedure = ProcedureInfo{.name = "Demo", .version = "1.0", .description = ""};
  return r;
}

// Gives each test a fresh temporary procedure directory. put() and report_text() use the same
// reports/<run>/report.json layout as the commands, but go through dir_ directly, so a fault in
// the commands' own path handling can't hide itself.
class ReportCommands : public ::testing::Test {
 protected:
  std::string proc() const { return dir_.path().string(); }
  void put(const std::string& run, const Report& r) const { dir_.write("reports/" + run + "/report.json", write_report(r)); }
  std::string report_text(const std::string& run) const { return dir_.read("reports/" + run + "/report.json"); }

  test::TempDir dir_;
};

TEST_F(ReportCommands, ListWithoutRunsAndWithAReportsFile) {
  EXPECT_EQ(*list_reports(proc()), R"({"runs":[]})");
  // An empty folder has to give the same bytes as no folder.
  fs::create_directories(dir_.path() / "reports");
  EXPECT_EQ(*list_reports(proc()), R"({"runs":[]})");

  test::TempDir other;
  // This exists, so it isn't taken for "no runs yet"; the listing fails on it and the error
  // reaches the caller.
  other.write("reports", "not a folder");
  Result<std::string> r = list_reports(other.path().string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to read reports directory: Not a directory");
}

// One summary, byte for byte: keys sorted at every level, the counts, the
// unit and the dashboard block.
TEST_F(ReportCommands, SummaryBytes) {
  Report r = report_at(1000);
  r.outcome = Outcome::Fail;
  // One phase for each of five outcomes gives total_phases 5. The expected failed_phases is 2, so
  // four outcomes other than Pass don't all count as failures.
  for (Outcome o : {Outcome::Pass, Outcome::Fail, Outcome::Error, Outcome::Timeout, Outcome::Skip})
    r.phases.push_back(phase_with(o));
  // One attachment in one phase is enough to make has_attachments true.
  r.phases[3].attachments = {"1a2b3c4d_scope.png"};
  r.unit = execution::types::UnitInfo{};
  // Two of the unit's fields are filled, and the others must appear as null rather than be left
  // out. The dashboard block differs: its unset upload_error has no key at all.
  r.unit->serial_number = "SN1";
  r.unit->status = "tested";
  r.dashboard = DashboardInfo{.run_id = "d-1", .upload_error = std::nullopt};
  put("run-a", r);
  EXPECT_EQ(*list_reports(proc()),
            R"({"runs":[{"dashboard":{"run_id":"d-1"},"directory":"run-a","duration_ms":42,"execution_id":"exec",)"
            R"("failed_phases":2,"has_attachments":true,"outcome":"fail","run_id":"run","timestamp":1000,)"
            R"("total_phases":5,"unit":{"batch_number":null,"part_number":null,"revision_number":null,)"
            R"("serial_number":"SN1","status":"tested","sub_units":null}}]})");

  test::TempDir bare;
  // The smallest report, with a negative timestamp. A missing unit is written as null, while a
  // missing dashboard block leaves out its key.
  bare.write("reports/r/report.json", write_report(report_at(-5)));
  EXPECT_EQ(*list_reports(bare.path().string()),
            R"({"runs":[{"directory":"r","duration_ms":42,"execution_id":"exec","failed_phases":0,)"
            R"("has_attachments":false,"outcome":"pass","run_id":"run","timestamp":-5,"total_phases":0,"unit":null}]})");
}

// Newest first; equal timestamps keep the folder's listing order; what is
// not a readable report is left out, and only a bad report file warns.
TEST_F(ReportCommands, ListOrderAndSkips) {
  // Written as 1000, 3000, 2000, so neither the order of writing nor its reverse passes for the
  // sorted one.
  put("t1000", report_at(1000, "a"));
  put("t3000", report_at(3000, "b"));
  put("t2000", report_at(2000, "c"));
  put("same-1", report_at(500, "s1"));
  put("same-2", report_at(500, "s2"));
  // Four entries that must not become runs. The plain file and the folder without a report are
  // passed over silently; the broken report and the one that is a folder each log a warning.
  dir_.write("reports/plain-file", "x");
  fs::create_directories(dir_.path() / "reports/no-report");
  dir_.write("reports/broken/report.json", "{not json");
  fs::create_directories(dir_.path() / "reports/folder-report/report.json");

  // Created before the call so that it catches the messages logged during it.
  log::CaptureSink sink;
  Result<std::string> text = list_reports(proc());
  ASSERT_TRUE(text) << text.error();
  doc::Node root = *doc::parse_json(*text);
  std::vector<std::string> ids;
  // Takes run_id by position: with sorted keys it follows directory, duration_ms, execution_id,
  // failed_phases, has_attachments and outcome, so its index is 6. A dashboard block would shift
  // it by one, and these reports have none.
  for (const doc::Node& run : root.entries[0].second.items) ids.push_back(run.entries[6].second.text);
  std::vector<std::string> same;
  // The file system decides the listing order, so the directory is listed again here to learn
  // which of the two equal runs has to come first.
  for (const auto& e : fs::directory_iterator(dir_.path() / "reports")) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("same-")) same.push_back(name == "same-1" ? "s1" : "s2");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a", same[0], same[1]}));

  const std::vector<std::string> warnings = sink.messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 2u);
  // The two warnings also come in listing order, so each may be either of the expected texts. The
  // parser's own message is left open after the prefix.
  for (const std::string& w : warnings) {
    const bool parse = w.starts_with("[get_test_runs] Failed to parse \"" + proc() + "/reports/broken/report.json\": ");
    const bool read = w == "[get_test_runs] Failed to read \"" + proc() + "/reports/folder-report/report.json\": Is a directory";
    EXPECT_TRUE(parse || read) << w;
  }
  EXPECT_EQ(sink.records().back().target, "zintrover_studio_lib::reports::commands");
  // Five runs are left of nine entries, since the count is taken after the skips.
  EXPECT_EQ(sink.messages(Level::Debug).back(), "[get_test_runs] Returning 5 runs from " + proc());
}

TEST_F(ReportCommands, Attachments) {
  put("r", report_at(1));
  // report.json is the only file there, and it is not an attachment of itself.
  EXPECT_EQ(*list_report_attachments(proc(), "r"), "[]");

  // Three checks in one listing: an upper-case extension still finds its type, a name differing
  // from report.json by case alone is listed, and a file in a subfolder is not.
  dir_.write("reports/r/1a2b3c4d_scope.PNG", "png!");
  dir_.write("reports/r/REPORT.JSON", "{}");
  dir_.write("reports/r/sub/inside.csv", "a,b");
  Result<std::string> text = list_report_attachments(proc(), "r");
  ASSERT_TRUE(text) << text.error();
  const std::string base = proc() + "/reports/r/";
  const std::string scope = R"({"mime_type":"image/png","name":"1a2b3c4d_scope.PNG","path":")" + base +
                            R"(1a2b3c4d_scope.PNG","size":4})";
  const std::string upper = R"({"mime_type":"application/json","name":"REPORT.JSON","path":")" + base +
                            R"(REPORT.JSON","size":2})";
  // Two files can be listed in either order, so both arrays are accepted.
  EXPECT_TRUE(*text == "[" + scope + "," + upper + "]" || *text == "[" + upper + "," + scope + "]") << *text;

  struct Mime {
    const char* name;
    std::string_view type;
  };
  // Covers the ways to end in kOctetStream: no dot, a leading dot only, an unknown extension, an
  // empty one and one that isn't UTF-8. The others show that the last dot decides and case doesn't
  // matter.
  for (const Mime& m : {Mime{"data.csv", "text/csv"}, Mime{"a.tar.GZ", "application/gzip"}, Mime{"noext", kOctetStream},
                        Mime{".hidden", kOctetStream}, Mime{"x.unknownext", kOctetStream}, Mime{"trailing.", kOctetStream},
                        Mime{"bad.\xff", kOctetStream}, Mime{"pic.JpEg", "image/jpeg"}})
    EXPECT_EQ(mime_type_for(m.name), m.type) << m.name;

  EXPECT_EQ(list_report_attachments(proc(), "missing").error(), "Report directory not found: missing");
  // A file in the place of a run directory passes the existence test, so the error comes from the
  // listing and differs from the one for a missing name.
  dir_.write("reports/a-file", "x");
  EXPECT_EQ(list_report_attachments(proc(), "a-file").error(), "Failed to read report directory: Not a directory");
}

TEST_F(ReportCommands, ReadAttachmentFile) {
  put("r", report_at(1));
  dir_.write("reports/r/00000000_empty.bin", "");
  // The explicit length is needed because the first byte is NUL; from the literal alone the string
  // would be empty.
  dir_.write("reports/r/11111111_data.bin", std::string("\x00\xff\x7f", 3));
  fs::create_directories(dir_.path() / "reports/r/99999999_folder");

  // Every path the attachment list gives reads.
  doc::Node listed = *doc::parse_json(*list_report_attachments(proc(), "r"));
  // Two entries, as report.json and the folder are left out.
  ASSERT_EQ(listed.items.size(), 2u);
  // Index 2 is the path, after mime_type and name. It is handed back unchanged, which is how the
  // list and the reader are meant to fit together.
  for (const doc::Node& entry : listed.items) EXPECT_TRUE(read_attachment_file(entry.entries[2].second.text));

  const std::string base = proc() + "/reports/r/";
  EXPECT_EQ(*read_attachment_file(base + "00000000_empty.bin"), "");
  EXPECT_EQ(*read_attachment_file(base + "11111111_data.bin"), std::string("\x00\xff\x7f", 3));
  // The "./" disappears in normalising, so this is the same file in an accepted place.
  EXPECT_EQ(*read_attachment_file(base + "./11111111_data.bin"), std::string("\x00\xff\x7f", 3));
  EXPECT_EQ(read_attachment_file(base + "99999999_folder").error(), "Path is not a file: " + base + "99999999_folder");
  EXPECT_EQ(read_attachment_file(base + "gone").error(), "File not found: " + base + "gone");
  // A file that opens but cannot be read: the error names it.
  fs::create_symlink("/proc/self/mem", base + "22222222_unreadable.bin");
  // The target counts as a regular file and opens, but nothing is mapped at its start, so reading
  // fails. This reaches the error after the type and size tests.
  EXPECT_EQ(read_attachment_file(base + "22222222_unreadable.bin").error(),
            "Failed to read file: " + base + "22222222_unreadable.bin: Input/output error");

  // Past the limit (a sparse file: no disk taken): refused before it is read.
  const std::string large = base + "33333333_large.bin";
  // One byte over the limit, 268435457 in all.
  fs::resize_file(dir_.write("reports/r/33333333_large.bin", ""), kMaxAttachmentRead + 1);
  EXPECT_EQ(read_attachment_file(large).error(),
            fmt::format("Failed to read file: {}: it is {} bytes, more than the limit of 256 MiB", large, kMaxAttachmentRead + 1));
  // Exactly the limit still has to be read, so the bound is inclusive. This holds 256 MiB in
  // memory for a moment.
  fs::resize_file(large, kMaxAttachmentRead);
  EXPECT_EQ(read_attachment_file(large)->size(), kMaxAttachmentRead);

  // Outside a run directory: refused before anything is read.
  dir_.write("secret.txt", "secret");
  for (const std::string& p : {proc() + "/secret.txt", base + "../../secret.txt", base + "..", base,
                               proc() + "/reports/secret.txt", std::string("/etc/passwd"),
                               proc() + "/reports/../reports/r/../../secret.txt", base + "x/../../../secret.txt",
                               proc() + "/reports/./r", std::string("reports/r/a\0b", 13)})
    EXPECT_EQ(read_attachment_file(p).error(), "File is not in a report directory: " + p) << p;
}

// Opened to be sent as it is read: the same files as read_attachment_file,
// of any size, but never through a link as the file or as its run
// directory, and never a FIFO (refused, not waited on).
TEST_F(ReportCommands, OpenAttachmentFile) {
  put("r", report_at(1));
  dir_.write("reports/r/11111111_data.bin", std::string("\x00\xff\x7f", 3));
  const std::string base = proc() + "/reports/r/";
  fs::resize_file(dir_.write("reports/r/33333333_large.bin", ""), kMaxAttachmentRead + 1);

  for (const std::string& p : {base + "11111111_data.bin", base + "./11111111_data.bin"}) {
    Result<AttachmentFile> opened = open_attachment_file(p);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->size, 3u);
    // Larger than the file, so a result of 3 also shows that the file ends there.
    char got[8];
    EXPECT_EQ(::pread(opened->fd.get(), got, sizeof got, 0), 3);
    EXPECT_EQ(std::string(got, 3), std::string("\x00\xff\x7f", 3));
  }
  // The same size that read_attachment_file() refuses is accepted here, as nothing is read into
  // memory.
  EXPECT_EQ(open_attachment_file(base + "33333333_large.bin")->size, kMaxAttachmentRead + 1);

  dir_.write("secret.txt", "secret");
  // The link's target exists and is readable, so a refusal can only come from the link itself.
  fs::create_symlink(proc() + "/secret.txt", base + "44444444_linked.bin");
  // Points to the procedure directory, where secret.txt lies: linked_run/secret.txt would open if
  // the link were followed.
  fs::create_directory_symlink(proc(), proc() + "/reports/linked_run");
  fs::create_directories(base + "99999999_folder");
  // Nobody opens the other end, so an open that waited for a writer would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((base + "55555555_pipe.bin").c_str(), 0600), 0);
  // Each path with the start of its error; the path as given has to follow. A linked file and a
  // linked run directory get different texts because they fail at different steps.
  const std::pair<std::string, std::string> refused[] = {
      {base + "44444444_linked.bin", "Path is not a file: "},
      {base + "55555555_pipe.bin", "Path is not a file: "},
      {base + "99999999_folder", "Path is not a file: "},
      {base + "gone", "File not found: "},
      {proc() + "/reports/gone/a.bin", "File not found: "},
      {proc() + "/reports/linked_run/secret.txt", "File is not in a report directory: "},
      {base + "../../secret.txt", "File is not in a report directory: "},
      {proc() + "/secret.txt", "File is not in a report directory: "},
  };
  for (const auto& [path, text] : refused) EXPECT_EQ(open_attachment_file(path).error(), text + path);
}

// The upload marks in sequence, and what they do to the rest of the report.
TEST_F(ReportCommands, MarkSequence) {
  Report r = report_at(7);
  r.phases.push_back(phase_with(Outcome::Pass, {"a_b.txt"}));
  // Starts from a failed upload without a run id, so the first mark has an old error to drop.
  r.dashboard = DashboardInfo{.run_id = std::nullopt, .upload_error = "old error"};
  put("r", r);

  ASSERT_TRUE(mark_report_uploaded(proc(), "r", "d-9"));
  Report back = *parse_report(report_text("r"));
  EXPECT_EQ(back.dashboard, (DashboardInfo{.run_id = "d-9", .upload_error = std::nullopt}));
  // With the old block put back, the rest must equal the report as first written, which shows that
  // a mark changes nothing but the dashboard block.
  back.dashboard = r.dashboard;
  EXPECT_EQ(back, r);

  // The error is itself JSON text, so its quotes have to survive being stored as a string. The
  // run_id "d-9" from the mark before must stay.
  ASSERT_TRUE(mark_report_upload_failed(proc(), "r", R"({"code":"x","message":"y"})"));
  EXPECT_EQ(parse_report(report_text("r"))->dashboard,
            (DashboardInfo{.run_id = "d-9", .upload_error = R"({"code":"x","message":"y"})"}));
  // The stored text equals a fresh write_report() of its own content, so a marked file looks like
  // one written directly.
  EXPECT_EQ(report_text("r"), write_report(*parse_report(report_text("r"))));

  // Without an earlier block there is no run id to keep, and the mark creates the block with the
  // error alone.
  put("plain", report_at(8));
  ASSERT_TRUE(mark_report_upload_failed(proc(), "plain", "boom"));
  EXPECT_EQ(parse_report(report_text("plain"))->dashboard, (DashboardInfo{.run_id = std::nullopt, .upload_error = "boom"}));
}

TEST_F(ReportCommands, MarkErrorsChangeNothing) {
  fs::create_directories(dir_.path() / "reports/empty");
  const std::string missing = proc() + "/reports/empty/report.json";
  EXPECT_EQ(mark_report_uploaded(proc(), "empty", "d").error(), "Report file not found: \"" + missing + "\"");
  // A failed mark must not leave a new report behind, nor, as checked below, a new run directory,
  // although the lock is taken before the file is looked for.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(mark_report_uploaded(proc(), "nowhere", "d").error(),
            "Report file not found: \"" + proc() + "/reports/nowhere/report.json\"");
  EXPECT_FALSE(fs::exists(dir_.path() / "reports/nowhere"));

  // Well-formed JSON with a number as run_id, so what fails is turning it into a Report. The text
  // must be unchanged afterwards.
  dir_.write("reports/bad/report.json", "{\"run_id\": 1}");
  Status<> bad = mark_report_upload_failed(proc(), "bad", "e");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Failed to parse report: ")) << bad.error();
  EXPECT_EQ(report_text("bad"), "{\"run_id\": 1}");

  // A folder called report.json passes the existence test, so the failure comes from the read.
  fs::create_directories(dir_.path() / "reports/folder/report.json");
  EXPECT_EQ(mark_report_uploaded(proc(), "folder", "d").error(), "Failed to read report: Is a directory");
}

// A mark goes through the run folder as the run wrote it: a report.json
// that is a link, a run folder that is a link and (as root) a run folder
// of another account are refused, and the file behind each is left as it
// was.
TEST_F(ReportCommands, MarksNeverWriteThroughALinkOrAnotherAccountsFolder) {
  // Gives a successful mark a text of its own, so one that wrongly goes through shows as an
  // ordinary mismatch and error() is never called on a success.
  auto error = [](const Status<>& s) { return s ? std::string("(marked)") : s.error(); };
  // The link's target is a valid report on purpose: a mark that followed the link would parse it
  // and write it back changed, and the comparison below would show it.
  const std::string victim_text = write_report(report_at(3));
  const fs::path victim = dir_.write("home/other-report.json", victim_text);
  fs::create_directories(dir_.path() / "reports/planted");
  fs::create_symlink(victim, dir_.path() / "reports/planted/report.json");
  put("real", report_at(4));
  fs::create_directory_symlink(dir_.path() / "reports/real", dir_.path() / "reports/linked");

  // The folder itself is accepted here and the open of report.json fails on the link. In the next
  // case the folder is the link, so the report is never reached.
  EXPECT_EQ(error(mark_report_uploaded(proc(), "planted", "d-1")), "Failed to read report: Too many levels of symbolic links");
  EXPECT_EQ(error(mark_report_upload_failed(proc(), "linked", "e")),
            "Failed to read report: " + proc() + "/reports/linked: Not a directory");
  EXPECT_EQ(dir_.read("home/other-report.json"), victim_text);
  // Checked as well as the target's text, because an atomic replacement could leave the target
  // alone and still put a regular file in the link's place.
  EXPECT_TRUE(fs::is_symlink(dir_.path() / "reports/planted/report.json"));
  EXPECT_EQ(report_text("real"), write_report(report_at(4)));

  // Giving a folder to another account needs root, so this part is skipped for other users.
  if (::geteuid() == 0) {
    put("foreign", report_at(5));
    ASSERT_EQ(::chown((dir_.path() / "reports/foreign").c_str(), 65534, 65534), 0);
    EXPECT_EQ(error(mark_report_uploaded(proc(), "foreign", "d-2")),
              "Failed to read report: " + proc() + "/reports/foreign is not a folder of this user");
    EXPECT_EQ(report_text("foreign"), write_report(report_at(5)));
  }
  // The folder refused through its link is accepted under its own name, so the refusals above were
  // not due to its content.
  ASSERT_TRUE(mark_report_uploaded(proc(), "real", "d-3"));
  EXPECT_EQ(parse_report(report_text("real"))->dashboard, (DashboardInfo{.run_id = "d-3", .upload_error = std::nullopt}));
}

// Marks from many threads at once: every write is whole, the report always
// parses, and the last block is one of the marks.
TEST_F(ReportCommands, ConcurrentMarksNeverTearTheReport) {
  Report r = report_at(9);
  // Many phases make the file longer, so a partly written one would be more likely to be noticed.
  for (int i = 0; i < 200; ++i) r.phases.push_back(phase_with(Outcome::Pass));
  put("r", r);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Distinct for all 60 marks: thread 3 in round 4 uses "304".
        const std::string id = std::to_string(t * 100 + i);
        // Odd threads mark an upload and even ones a failure, so both kinds compete for the same
        // block.
        ASSERT_TRUE(t % 2 ? mark_report_uploaded(proc(), "r", id) : mark_report_upload_failed(proc(), "r", id));
        // Reads without taking the lock. That works because the file is replaced as a whole, so a
        // reader sees an old report or a new one, never a mixture.
        ASSERT_TRUE(parse_report(report_text("r")));
      }
    });
  }
  for (auto& t : threads) t.join();
  Report back = *parse_report(report_text("r"));
  ASSERT_TRUE(back.dashboard);
  EXPECT_EQ(back.phases.size(), 200u);
  // Only report.json may remain: a temporary file left by any of the writes would show up here.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir_.path() / "reports/r")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"report.json"});
}

TEST_F(ReportCommands, GetAndDelete) {
  dir_.write("reports/odd/report.json", "not json at all\n");
  // Comes back byte for byte, newline included, although it isn't JSON, since get_report() doesn't
  // parse.
  EXPECT_EQ(*get_report(proc(), "odd"), "not json at all\n");
  EXPECT_EQ(get_report(proc(), "none").error(), "Failed to read report: No such file or directory");

  dir_.write("reports/r/report.json", "{}");
  dir_.write("reports/r/x/y.bin", "y");
  ASSERT_TRUE(delete_report(proc(), "r"));
  EXPECT_FALSE(fs::exists(dir_.path() / "reports/r"));
  // A second delete is an error, not a silent success.
  EXPECT_EQ(delete_report(proc(), "r").error(), "Report directory not found: r");

  dir_.write("reports/a-file", "keep");
  EXPECT_EQ(delete_report(proc(), "a-file").error(), "Failed to delete report directory: Not a directory");
  // Removing the path without testing its type would have deleted this file.
  EXPECT_EQ(dir_.read("reports/a-file"), "keep");

  // A link to a folder elsewhere: the link goes, the folder stays.
  test::TempDir elsewhere;
  elsewhere.write("keep.txt", "kept");
  fs::create_directory_symlink(elsewhere.path(), dir_.path() / "reports/linked");
  ASSERT_TRUE(delete_report(proc(), "linked"));
  EXPECT_EQ(elsewhere.read("keep.txt"), "kept");
}

// Names that are not one plain name in the reports folder: refused by every
// command that takes one, and nothing is read, deleted or opened.
TEST_F(ReportCommands, RefusedRunDirs) {
  put("r", report_at(1));
  // A report directly in the reports folder, where "", "." and "r/.." would all lead. If one of
  // them were accepted, get_report() would succeed and the test would notice.
  dir_.write("reports/report.json", write_report(report_at(2)));
  for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("r/.."),
                                 std::string("../reports"), std::string("r/"), std::string("/tmp"),
                                 std::string("r\0x", 3)}) {
    // The refused name is repeated whole in the error, the NUL included.
    const std::string expected = "Report directory not found: " + bad;
    EXPECT_EQ(get_report(proc(), bad).error(), expected);
    EXPECT_EQ(delete_report(proc(), bad).error(), expected);
    EXPECT_EQ(open_report_dir(proc(), bad).error(), expected);
    EXPECT_EQ(list_report_attachments(proc(), bad).error(), expected);
    EXPECT_EQ(mark_report_uploaded(proc(), bad, "d").error(), expected);
    EXPECT_EQ(mark_report_upload_failed(proc(), bad, "e").error(), expected);
  }
  EXPECT_TRUE(fs::exists(dir_.path() / "reports/r/report.json"));
  EXPECT_EQ(dir_.read("reports/report.json"), write_report(report_at(2)));
}

// A stand-in xdg-open first on the search path records its one argument.
TEST_F(ReportCommands, OpenReportDir) {
  fs::create_directories(dir_.path() / "reports/r");
  test::TempDir tools;
  const fs::path record = tools.path() / "args";
  // The script records its argument count and then the arguments. It writes to a temporary name
  // and renames, so once "args" exists it is complete and the wait below can't read half of it.
  const fs::path tool = tools.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() +
                                                    ".tmp'\nmv '" + record.string() + ".tmp' '" + record.string() + "'\n");
  fs::permissions(tool, fs::perms::owner_all);
  // Copied into a string at once, because the pointer from getenv may not stay valid after setenv.
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  const fs::path old_cwd = fs::current_path();

  ::setenv("PATH", (tools.path().string() + ":" + old_path).c_str(), 1);
  // From here a relative procedure_dir names the test directory, so the absolute path expected
  // below shows that the command did the conversion.
  fs::current_path(dir_.path().parent_path());
  Status<> opened = open_report_dir(dir_.path().filename().string(), "r");
  // Restored before the assertion, which would leave the test on failure with the process still in
  // the other directory.
  fs::current_path(old_cwd);
  ASSERT_TRUE(opened) << opened.error();
  (void)::zr::test::eventually([&] { return fs::exists(record); });
  // If the wait ran out, this comparison fails, so its result needs no check of its own. The "1"
  // is the argument count.
  EXPECT_EQ(tools.read("args"), "1\n" + (dir_.path() / "reports" / "r").string() + "\n");
  // A detached program must not remain a child of this process, not even one that has ended and
  // waits to be collected.
  EXPECT_TRUE(test::children_of(::getpid()).empty());
  EXPECT_EQ(open_report_dir(proc(), "none").error(), "Report directory not found: none");

  ::setenv("PATH", tools.path().parent_path().c_str(), 1);
  EXPECT_EQ(open_report_dir(proc(), "r").error(),
            "Failed to open directory: cannot run xdg-open: not found on the search path (PATH)");
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace
}  // namespace zr::reports::commands
