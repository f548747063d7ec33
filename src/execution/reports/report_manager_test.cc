/*
 * Drives ReportManager through its whole life in a real temporary directory: create makes the
 * reports folder, start_report makes one run directory in it, attach_data and attach_file store
 * files there, and finalize_report writes report.json. The fixture's started() covers the first
 * two steps, and finalized() writes the report and parses it back, so its callers check what
 * reached the disk. Attempts holds the job results that a report is built from. Order matters:
 * attaching or finalising without a started run returns success and leaves nothing behind.
 */
#include "execution/reports/report_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "execution/reports/run_directory.h"
#include "test_dir.h"

namespace zr::execution::reports {
namespace {

namespace fs = std::filesystem;
using job::Outcome;
using types::UnitInfo;
using namespace std::string_literals;

// A directory iterator gives entries in no particular order, so the names are sorted before tests
// compare them with a literal list. It lists one level only and throws when `dir` does not exist.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Two calls give equal values, which lets a test compare the stored procedure with a fresh one.
procedure::schema::ProcedureDefinition demo_procedure() {
  procedure::schema::ProcedureDefinition p;
  p.name = "Demo";
  p.version = "1.0";
  p.description = "Board bring-up";
  p.setup.emplace_back().key = "connect";
  p.main.emplace_back().key = "measure";
  return p;
}

UnitInfo unit(std::string serial, std::string status) {
  UnitInfo u;
  u.serial_number = std::move(serial);
  u.status = std::move(status);
  return u;
}

// The job attempts of one test: results kept in place so that the
// attempts can point at them, as the run state's maps are pointed into.
class Attempts {
 public:
  // The returned reference stays valid across later calls, because growing a deque at its end does
  // not move its elements. Tests keep several of these references and fill in more fields after
  // further adds.
  job::JobResult& add(const Uuid& id, std::optional<ReportJobInfo> job, int64_t start_ms, int64_t end_ms,
                      Outcome outcome = Outcome::Pass, uint64_t retry = 0) {
    job::JobResult& r = results_.emplace_back();
    r.started_at = from_unix_millis(start_ms);
    r.completed_at = from_unix_millis(end_ms);
    r.outcome = outcome;
    r.retry_count = retry;
    // The entry points at the stored result, so a field set through the returned reference after
    // this call still reaches the report.
    list_.push_back({id, &r, job});
    return r;
  }
  // The span views the vector's own storage. A later add may reallocate it, so call list() again
  // after the last add, and keep this object alive while the span is in use.
  std::span<const ReportAttempt> list() const { return list_; }

 private:
  std::deque<job::JobResult> results_;
  std::vector<ReportAttempt> list_;
};

// The default slot is the same as the one in started(), so job and report agree unless a test says
// otherwise.
ReportJobInfo slot_job(std::string_view key, std::string_view name, std::string_view slot = "bench-a") {
  return ReportJobInfo(key, name, std::optional<std::string_view>(slot));
}
// A job with an empty slot is shown as "<shared>" in the report. That differs from passing no job
// info at all, which is shown as "Unknown".
ReportJobInfo shared_job(std::string_view key, std::string_view name) {
  return ReportJobInfo(key, name, std::optional<std::string_view>());
}

class ReportManagerTest : public ::testing::Test {
 protected:
  // The run id is fixed, so runs started in one test differ in name only by slot and time. EXPECT
  // is used because the ASSERT macros work only in functions that return void.
  ReportManager started(const std::optional<std::string>& slot = "bench-a",
                        std::optional<UnitInfo> unit_info = std::nullopt) {
    auto m = ReportManager::create(dir_.path() / "proc.yaml");
    EXPECT_TRUE(m) << m.error();
    auto s = m->start_report("9f3c2a1b-0000-4000-8000-000000000000", "exec-1", slot, demo_procedure(), unit_info);
    EXPECT_TRUE(s) << s.error();
    return std::move(*m);
  }

  ::zr::reports::Report finalized(const ReportManager& m, std::optional<Outcome> outcome,
                                  std::span<const ReportAttempt> attempts) {
    // This may be called repeatedly on one manager: each call replaces the previous report.json.
    auto done = m.finalize_report(outcome, attempts);
    EXPECT_TRUE(done) << done.error();
    auto report = ::zr::reports::parse_report(read_report(m));
    EXPECT_TRUE(report) << report.error();
    // An unparsable file has already failed the check above; the empty report lets the caller go
    // on without dereferencing an error.
    return report ? *report : ::zr::reports::Report{};
  }

  // The path is relative to dir_, so this works only for a started manager whose procedure file
  // lies directly in dir_.
  std::string read_report(const ReportManager& m) {
    return dir_.read((fs::path("reports") / *m.get_current_report_dir_name() / "report.json").string());
  }

  // The test framework builds a new fixture object for each test, so tests do not see each other's
  // folders.
  test::TempDir dir_;
};

// Neither "a" nor "b" exists beforehand, so create must make the parent folders as well. It starts
// no run, hence the empty run directory and name.
TEST_F(ReportManagerTest, CreateMakesTheReportsFolderBesideTheProcedureFile) {
  auto m = ReportManager::create(dir_.path() / "a" / "b" / "proc.yaml");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->reports_dir(), dir_.path() / "a" / "b" / "reports");
  EXPECT_TRUE(fs::is_directory(m->reports_dir()));
  EXPECT_FALSE(m->current_report_dir());
  EXPECT_FALSE(m->get_current_report_dir_name());

  // Neither of these paths ends in a file name.
  for (const char* bad : {"", "/"}) {
    auto r = ReportManager::create(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "Invalid procedure path");
  }

  // A plain file stands where a parent folder is needed, so the system's "Not a directory" text
  // has to come through.
  dir_.write("file", "");
  auto under_file = ReportManager::create(dir_.path() / "file" / "proc.yaml");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error(), "Failed to create reports directory: Not a directory");

  // A bare file name: "reports" in the working directory, kept as an
  // absolute path.
  const fs::path before = fs::current_path();
  // The working directory belongs to the whole process. It is put back before the ASSERT below,
  // which could otherwise leave the test early and affect later ones. Checking the result after
  // the move back also shows that the path was made absolute inside create.
  fs::current_path(dir_.path() / "a");
  auto bare = ReportManager::create("proc.yaml");
  fs::current_path(before);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->reports_dir(), dir_.path() / "a" / "reports");
  EXPECT_TRUE(fs::is_directory(dir_.path() / "a" / "reports"));
}

TEST_F(ReportManagerTest, StartReportNamesTheRunDirectoryAndKeepsTheRunData) {
  ::zr::log::CaptureSink logs;
  // Clock readings before and after the start bracket the stored start time, which cannot be known
  // exactly.
  const auto t0 = unix_millis(now_utc());
  ReportManager m = started("bench-a", unit("SN1", "active"));
  const std::string name = *m.get_current_report_dir_name();
  // Only the first eight characters of the run id go into the name: "9f3c2a1b-0000-..." gives
  // "9f3c2a1b". regex_match has to cover the whole string, so an added suffix such as "_2" would
  // fail too.
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\d_\d{6}_RUN_9f3c2a1b_bench-a)"))) << name;
  EXPECT_EQ(m.current_report_dir(), m.reports_dir() / name);
  EXPECT_TRUE(fs::is_directory(*m.current_report_dir()));
  EXPECT_EQ(m.run_id(), "9f3c2a1b-0000-4000-8000-000000000000");
  EXPECT_EQ(m.execution_id(), "exec-1");
  EXPECT_GE(*m.start_time(), t0);
  EXPECT_LE(*m.start_time(), unix_millis(now_utc()));
  EXPECT_EQ(m.procedure(), demo_procedure());
  EXPECT_EQ(m.unit_info(), unit("SN1", "active"));
  // The whole list is compared, so a second Info message during the start would fail the test.
  EXPECT_EQ(logs.messages(::zr::log::Level::Info), std::vector<std::string>{"Starting test report: " + name});

  // A short run id is used whole; no slot, no slot part.
  auto other = *ReportManager::create(dir_.path() / "proc.yaml");
  ASSERT_TRUE(other.start_report("ab", "exec-1", std::nullopt, demo_procedure(), std::nullopt));
  EXPECT_TRUE(std::regex_match(*other.get_current_report_dir_name(), std::regex(R"(\d{4}-\d\d-\d\d_\d{6}_RUN_ab)")));
}

// A run directory is always made anew: a folder of that name that already
// exists (another account may have made it in a shared reports folder) is
// never used, the next name is; the directory is the run's own.
TEST_F(ReportManagerTest, AnExistingFolderIsNeverTakenForTheRunDirectory) {
  auto m = *ReportManager::create(dir_.path() / "proc.yaml");
  // Every name the next seconds could give, taken, as another account would.
  const std::time_t now = std::time(nullptr);
  std::vector<fs::path> taken;
  // start_report reads the clock itself and its stamp changes every second, so the exact name is
  // unknown here. Taking 30 consecutive seconds covers a slow start.
  for (std::time_t t = now; t < now + 30; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    taken.push_back(m.reports_dir() / run_directory_name(local, "9f3c2a1b", "bench-a"));
    fs::create_directories(taken.back());
    // Giving a folder to another user needs root. Under other accounts the folders stay the test's
    // own, and the checks on the name and on the empty folders carry the test.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(taken.back().c_str(), 65534, 65534), 0);
    }
  }
  ASSERT_TRUE(m.start_report("9f3c2a1b", "exec-1", "bench-a", demo_procedure(), std::nullopt));
  const fs::path run = *m.current_report_dir();
  EXPECT_EQ(std::count(taken.begin(), taken.end(), run), 0) << run;
  // Only the plain names were taken, so the first alternative, "_2", is free.
  EXPECT_TRUE(run.string().ends_with("_RUN_9f3c2a1b_bench-a_2")) << run;
  struct stat st {};
  ASSERT_EQ(::stat(run.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_TRUE(m.finalize_report(Outcome::Pass, {}));
  EXPECT_TRUE(fs::is_regular_file(run / "report.json"));
  // Empty folders show that neither the report nor a temporary file was put into a directory that
  // existed before.
  for (const fs::path& t : taken) EXPECT_TRUE(fs::is_empty(t)) << t;
}

TEST_F(ReportManagerTest, SlotIdsThatLookLikePathsStayInsideTheReportsFolder) {
  // The s suffix keeps the zero byte in the last id; a plain C string would end there. In the
  // directory name these ids become ".._.._escape", "_..", "a_b" and "c_d_e".
  for (std::string slot : {"../../escape"s, ".."s, "a/b"s, "c\\d\0e"s}) {
    ReportManager m = started(slot);
    EXPECT_EQ(m.current_report_dir()->parent_path(), m.reports_dir()) << slot;
    EXPECT_TRUE(fs::is_directory(*m.current_report_dir())) << slot;
    Attempts a;
    a.add(new_uuid_v4(), slot_job("measure", "Measure", slot), 1000, 1010);
    auto report = finalized(m, std::nullopt, a.list());
    ASSERT_EQ(report.phases.size(), 1u);
    // Only the directory name is altered. The report keeps the slot id as given, zero byte
    // included, so this also checks the JSON round trip.
    EXPECT_EQ(report.phases[0].slot_id, slot);
  }
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"reports"});
  // Four ids give four separate run directories, and the check above shows that none was made
  // outside the reports folder.
  EXPECT_EQ(names_in(dir_.path() / "reports").size(), 4u);
}

TEST_F(ReportManagerTest, AFailedStartKeepsTheUnitButNoRunData) {
  auto m = *ReportManager::create(dir_.path() / "proc.yaml");
  // fs::remove deletes a directory only when it is empty, which holds because no run has started.
  // The file put in its place makes the next directory creation fail.
  fs::remove(m.reports_dir());
  dir_.write("reports", "not a folder");
  auto s = m.start_report("9f3c2a1b", "exec-1", "bench-a", demo_procedure(), unit("SN1", "active"));
  ASSERT_FALSE(s);
  // The directory name in the middle of the message holds the current time, so only the start and
  // the end are compared.
  EXPECT_TRUE(s.error().starts_with("Failed to create report directory: " + (dir_.path() / "reports").string() + "/"))
      << s.error();
  EXPECT_TRUE(s.error().ends_with(": Not a directory")) << s.error();
  // The unit outlives the failed start, while run id, start time and procedure stay unset. A
  // caller can therefore still read the unit but cannot mistake this for a running report.
  EXPECT_EQ(m.unit_info(), unit("SN1", "active"));
  EXPECT_FALSE(m.current_report_dir());
  EXPECT_FALSE(m.run_id());
  EXPECT_FALSE(m.start_time());
  EXPECT_FALSE(m.procedure());
  // Nothing started, so nothing is attached or written, without an error.
  EXPECT_TRUE(m.attach_data(new_uuid_v4(), "x", "a.txt"));
  EXPECT_TRUE(m.finalize_report(Outcome::Fail, {}));
  EXPECT_TRUE(m.attachments().empty());
}

TEST_F(ReportManagerTest, AttachmentsWithAndWithoutARunDirectory) {
  const Uuid job = new_uuid_v4();
  const fs::path source = dir_.write("src/trace.csv", "t,v\n0,1.5\n");

  // Before a start both calls report success and drop the data: nothing is listed and the reports
  // folder stays empty.
  auto unstarted = *ReportManager::create(dir_.path() / "proc.yaml");
  EXPECT_TRUE(unstarted.attach_data(job, "bytes", "scope.png"));
  EXPECT_TRUE(unstarted.attach_file(job, source, "trace.csv"));
  EXPECT_TRUE(unstarted.attachments().empty());
  EXPECT_TRUE(names_in(unstarted.reports_dir()).empty());

  ::zr::log::CaptureSink logs;
  ReportManager m = started();
  // The zero byte inside the data shows that contents are stored by length, not as a C string.
  ASSERT_TRUE(m.attach_data(job, "\x89PNG\0data"s, "scope.png"));
  ASSERT_TRUE(m.attach_data(job, "second", "scope.png"));
  ASSERT_TRUE(m.attach_file(job, source, "trace.csv"));
  ASSERT_TRUE(m.attach_data(job, "", "../../evil.txt"));
  ASSERT_TRUE(m.attach_data(job, "", ".."));

  const auto& files = m.attachments().at(job);
  ASSERT_EQ(files.size(), 5u);
  // Each stored name is eight hex digits, an underscore and the cleaned name. The random-looking
  // part is checked by shape and then removed, so the rest can be compared exactly.
  const std::regex prefixed("[0-9a-f]{8}_(.*)");
  std::vector<std::string> names;
  for (const auto& f : files) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(f, match, prefixed)) << f;
    names.push_back(match[1]);
  }
  // The slashes in "../../evil.txt" become underscores, and ".." gets one in front, so neither
  // name can climb out of the run directory.
  EXPECT_EQ(names, (std::vector<std::string>{"scope.png", "scope.png", "trace.csv", ".._.._evil.txt", "_.."}));
  // Both were attached as "scope.png"; the differing prefixes keep the second from overwriting the
  // first.
  EXPECT_NE(files[0], files[1]);
  const fs::path run = *m.current_report_dir();
  EXPECT_EQ(dir_.read(fs::relative(run / files[0], dir_.path()).string()), "\x89PNG\0data"s);
  EXPECT_EQ(dir_.read(fs::relative(run / files[1], dir_.path()).string()), "second");
  EXPECT_EQ(dir_.read(fs::relative(run / files[2], dir_.path()).string()), "t,v\n0,1.5\n");
  // The two empty attachments count as well: no data still makes a file.
  EXPECT_EQ(names_in(run).size(), 5u);
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"reports", "src"}));

  auto debug = logs.messages(::zr::log::Level::Debug);
  ASSERT_EQ(debug.size(), 5u);
  // The id in the log is the prefix of the stored name, so a log line can be matched to its file.
  EXPECT_EQ(debug[0], "📎 Created attachment: scope.png (id: " + files[0].substr(0, 8) + ")");
  EXPECT_EQ(debug[2], "📎 Attached file: trace.csv (id: " + files[2].substr(0, 8) + ")");

  // Failures are returned with the system's text alone and not listed; the
  // paths are in a warning beside them.
  auto missing = m.attach_file(job, dir_.path() / "nope.bin", "nope.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to copy attachment: No such file or directory");
  // The limit is 246 because the nine-byte prefix has to fit into a 255-byte file name: 255 - 9 =
  // 246. This refusal logs no warning, which is why exactly one is expected below.
  auto too_long = m.attach_data(job, "x", std::string(300, 'n'));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(),
            "Invalid attachment name \"" + std::string(300, 'n') + "\": it is 300 bytes long, longer than 246 bytes");
  EXPECT_EQ(m.attachments().at(job).size(), 5u);
  auto warnings = logs.messages(::zr::log::Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(std::regex_match(warnings[0], std::regex("Attachment nope\\.bin: cannot copy " + dir_.path().string() +
                                                        "/nope\\.bin to " + run.string() +
                                                        "/[0-9a-f]{8}_nope\\.bin: No such file or directory")))
      << warnings[0];

  // Each entry of the job lists the job's files.
  Attempts a;
  // Two attempts share one job id, and files are looked up by that id, so both entries list all
  // five. The "connect" entry starts at 500 and therefore comes first, with no files.
  a.add(job, slot_job("measure", "Measure"), 1000, 1100, Outcome::Retry, 0);
  a.add(job, slot_job("measure", "Measure"), 2000, 2100, Outcome::Pass, 1);
  a.add(new_uuid_v4(), slot_job("connect", "Connect"), 500, 600);
  auto report = finalized(m, Outcome::Pass, a.list());
  ASSERT_EQ(report.phases.size(), 3u);
  EXPECT_TRUE(report.phases[0].attachments.empty());
  EXPECT_EQ(report.phases[1].attachments, files);
  EXPECT_EQ(report.phases[2].attachments, files);
}

TEST_F(ReportManagerTest, EveryAttemptBecomesAnEntryInStartOrder) {
  ::zr::log::CaptureSink logs;
  ReportManager m = started("bench-a", unit("SN1", "active"));
  const Uuid measure0 = *Uuid::parse("00000000-0000-4000-8000-000000000001");
  const Uuid measure1 = *Uuid::parse("00000000-0000-4000-8000-000000000002");
  const Uuid shared = *Uuid::parse("00000000-0000-4000-8000-000000000003");
  const Uuid unknown = *Uuid::parse("00000000-0000-4000-8000-00000000000A");
  const Uuid both = *Uuid::parse("00000000-0000-4000-8000-000000000004");

  measurements::Measurement v;
  v.name = "v";
  v.value = measurements::MeasurementValue::numeric(3.3);
  v.timestamp = "2025-03-07T13:25:02Z";
  const log::LogEntry line{"2025-03-07T13:25:02Z", "INFO", "ok", std::nullopt, std::nullopt};

  Attempts a;
  // The attempts are added out of time order on purpose, and the references are kept to fill in
  // the details afterwards.
  job::JobResult& first = a.add(measure0, slot_job("measure", "Measure"), 3000, 4500, Outcome::Retry, 0);
  first.timed_out_after = 1500;
  job::JobResult& retry = a.add(measure1, slot_job("measure", "Measure"), 5000, 5250, Outcome::Pass, 1);
  retry.measurements = {v};
  retry.logs = {line};
  // The report must show this "tested" unit, not the "active" one given at the start, the "active"
  // one in unit_info below, or the one the shared job sets.
  retry.unit_update = unit("SN1", "tested");
  retry.unit_info = unit("SN1", "active");
  job::JobResult& sh = a.add(shared, shared_job("fixture", "Fixture"), 1000, 1000);
  sh.unit_update = unit("SN-SHARED", "shared");
  // An attempt without job info must still appear, with "Unknown" as both name and slot.
  a.add(unknown, std::nullopt, 2000, 2001, Outcome::Skip);
  job::JobResult& err = a.add(both, slot_job("connect", "Connect"), 7000, 9000, Outcome::Error, 4);
  err.error = "Worker crashed";
  // With both an error and a timeout set, the error's own text wins. The first attempt has only
  // the timeout, so its text is made from the 1500 ms.
  err.timed_out_after = 2000;

  // The end time is passed in, so the duration can be checked exactly rather than within a range.
  const UtcTime now = now_utc();
  auto built = m.build_report(Outcome::Fail, a.list(), now);
  ASSERT_TRUE(built) << built.error();
  // There are two layers: the outer one tells of failure, the inner one whether there is a report.
  // `r` refers into `built`, which must stay alive as long as `r` is used.
  ASSERT_TRUE(*built);
  const ::zr::reports::Report& r = **built;
  EXPECT_EQ(r.run_id, "9f3c2a1b-0000-4000-8000-000000000000");
  EXPECT_EQ(r.execution_id, "exec-1");
  EXPECT_EQ(r.timestamp, *m.start_time());
  EXPECT_EQ(r.duration_ms, unix_millis(now) - *m.start_time());
  EXPECT_EQ(r.procedure, (ProcedureInfo{"Demo", "1.0", "Board bring-up"}));
  EXPECT_EQ(r.outcome, Outcome::Fail);
  EXPECT_EQ(r.unit, unit("SN1", "tested"));
  EXPECT_FALSE(r.dashboard);

  struct Want {
    const char* name;
    std::string job_id;
    const char* slot_id;
    Outcome outcome;
    int64_t start, duration;
    std::optional<std::string> error;
    uint32_t retry_count;
  };
  // Rows are in start order, 1000, 2000, 3000, 5000, 7000, though the attempts were added as 3000,
  // 5000, 1000, 2000, 7000. The Retry attempt that timed out is written as Fail, and its duration
  // is 4500 - 3000 = 1500.
  const Want want[] = {
      {"Fixture", shared.to_string(), "<shared>", Outcome::Pass, 1000, 0, std::nullopt, 0},
      {"Unknown", unknown.to_string(), "Unknown", Outcome::Skip, 2000, 1, std::nullopt, 0},
      {"Measure", measure0.to_string(), "bench-a", Outcome::Fail, 3000, 1500, "Timeout after 1.5 seconds", 0},
      {"Measure", measure1.to_string(), "bench-a", Outcome::Pass, 5000, 250, std::nullopt, 1},
      {"Connect", both.to_string(), "bench-a", Outcome::Error, 7000, 2000, "Worker crashed", 4},
  };
  ASSERT_EQ(r.phases.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    const auto& p = r.phases[i];
    const Want& w = want[i];
    EXPECT_EQ(p.name, w.name) << i;
    EXPECT_EQ(p.job_id, w.job_id) << i;
    EXPECT_EQ(p.slot_id, w.slot_id) << i;
    EXPECT_EQ(p.outcome, w.outcome) << i;
    EXPECT_EQ(p.start_time, w.start) << i;
    EXPECT_EQ(p.duration_ms, w.duration) << i;
    EXPECT_EQ(p.error, w.error) << i;
    EXPECT_EQ(p.retry_count, w.retry_count) << i;
  }
  EXPECT_EQ(r.phases[3].measurements, std::vector<measurements::Measurement>{v});
  EXPECT_EQ(r.phases[3].logs, std::vector<log::LogEntry>{line});
  // Index 2 is the first try of the same phase. The data of its retry must not show up there.
  EXPECT_TRUE(r.phases[2].measurements.empty());

  // The file holds exactly that report, in the written form.
  ASSERT_TRUE(m.finalize_report(Outcome::Fail, a.list()));
  const std::string text = read_report(m);
  auto back = ::zr::reports::parse_report(text);
  ASSERT_TRUE(back) << back.error();
  ::zr::reports::Report expected = r;
  // finalize_report takes its own end time, later than `now`, so the duration is the one field
  // that may differ and is copied over before comparing.
  expected.duration_ms = back->duration_ms;
  EXPECT_EQ(*back, expected);
  // Writing the parsed report again must give the same bytes, so nothing in the file is lost or
  // reordered by a round trip.
  EXPECT_EQ(text, ::zr::reports::write_report(*back));
  EXPECT_EQ(logs.messages(::zr::log::Level::Info).back(), "Test report saved: " + m.current_report_dir()->string());
}

// What the completion handling stores beside each outcome, on a procedure
// that stops at its first failure.
void as_completed(job::JobResult& r, Outcome outcome, bool cancelled) {
  using procedure::schema::PhaseNextAction;
  // The outcome alone is not enough for a realistic result: the fields set below go with it, and
  // `cancelled` matters only for a skip.
  r.outcome = outcome;
  switch (outcome) {
    case Outcome::Pass: r.next_action = PhaseNextAction::Continue; break;
    case Outcome::Fail: r.next_action = PhaseNextAction::Stop; break;
    case Outcome::Error:
      r.error = "boom";
      r.next_action = PhaseNextAction::Stop;
      break;
    case Outcome::Timeout:
      r.timed_out_after = 1000;
      r.next_action = PhaseNextAction::Stop;
      break;
    case Outcome::Stop:
      r.phase_result = job::PhaseResult::Stop;
      r.next_action = PhaseNextAction::Stop;
      break;
    case Outcome::Skip:
      r.phase_result = job::PhaseResult::Skip;
      r.cancelled_by_run = cancelled;
      // A phase that skips itself lets the run continue. One skipped because the run was cancelled
      // has no next action, and the cases below expect Stop for it instead of Pass.
      if (!cancelled) r.next_action = PhaseNextAction::Continue;
      break;
    case Outcome::Retry:
      r.phase_result = job::PhaseResult::Retry;
      r.next_action = PhaseNextAction::Retry;
      break;
  }
}

// The cases fix an order of severity: Error, Fail, Timeout, Stop, then Pass. A plain skip counts
// as passed, and so does a run without phases.
TEST_F(ReportManagerTest, WithoutARunVerdictTheFinalAttemptsDecide) {
  // Rows with the same key and rising retry numbers are attempts of one phase, and only the last
  // decides: Retry, Timeout, Pass gives Pass. A slot phase and a shared phase with the same key
  // remain two phases, so the shared one's Error still counts.
  struct Row {
    const char* key;
    Outcome outcome;
    uint64_t retry;
    bool shared = false;
    bool cancelled = false;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    Outcome want;
  };
  const Case cases[] = {
      {"no phase", {}, Outcome::Pass},
      {"pass and skip", {{"a", Outcome::Pass, 0}, {"b", Outcome::Skip, 0}}, Outcome::Pass},
      {"a phase that stopped the run", {{"a", Outcome::Pass, 0}, {"b", Outcome::Skip, 0}, {"c", Outcome::Stop, 0}},
       Outcome::Stop},
      {"a phase the run cancelled", {{"a", Outcome::Pass, 0}, {"b", Outcome::Skip, 0, false, true}}, Outcome::Stop},
      {"a failed phase that stopped the run",
       {{"a", Outcome::Pass, 0}, {"b", Outcome::Fail, 0}, {"c", Outcome::Skip, 0, false, true}},
       Outcome::Fail},
      {"fail over timeout", {{"a", Outcome::Fail, 0}, {"b", Outcome::Timeout, 0}}, Outcome::Fail},
      {"timeout over stop", {{"a", Outcome::Timeout, 0}, {"b", Outcome::Skip, 0, false, true}}, Outcome::Timeout},
      {"error over fail", {{"a", Outcome::Timeout, 0}, {"b", Outcome::Error, 0}, {"c", Outcome::Fail, 0}},
       Outcome::Error},
      {"a retry that passed", {{"a", Outcome::Retry, 0}, {"a", Outcome::Timeout, 1}, {"a", Outcome::Pass, 2}},
       Outcome::Pass},
      {"a retry the run cancelled", {{"a", Outcome::Retry, 0}, {"a", Outcome::Skip, 1, false, true}}, Outcome::Stop},
      {"a shared phase counts too", {{"a", Outcome::Pass, 0}, {"a", Outcome::Error, 0, true}}, Outcome::Error},
  };
  // One manager serves all cases, since each finalisation replaces the report before it.
  ReportManager m = started();
  for (const Case& c : cases) {
    Attempts a;
    int64_t t = 1000;
    for (const Row& row : c.rows) {
      job::JobResult& r = a.add(new_uuid_v4(), row.shared ? shared_job(row.key, row.key) : slot_job(row.key, row.key),
                                t, t + 1, row.outcome, row.retry);
      as_completed(r, row.outcome, row.cancelled);
      // Each attempt lasts 1 ms and starts 10 ms after the one before, so start order equals row
      // order and nothing overlaps.
      t += 10;
    }
    EXPECT_EQ(finalized(m, std::nullopt, a.list()).outcome, c.want) << c.name;
    // A verdict passed in wins over the attempts, even where they alone would give Error or Pass.
    EXPECT_EQ(finalized(m, Outcome::Stop, a.list()).outcome, Outcome::Stop) << c.name;
  }
}

// Milliseconds are divided by 1000 and shown without trailing zeros but with no rounding: 250
// gives "0.25", 30000 gives "30" and 1001 keeps all three decimals.
TEST_F(ReportManagerTest, TimeoutTextIsInSeconds) {
  EXPECT_EQ(timeout_text(30000), "Timeout after 30 seconds");
  EXPECT_EQ(timeout_text(1500), "Timeout after 1.5 seconds");
  EXPECT_EQ(timeout_text(250), "Timeout after 0.25 seconds");
  EXPECT_EQ(timeout_text(1001), "Timeout after 1.001 seconds");
  EXPECT_EQ(timeout_text(0), "Timeout after 0 seconds");
}

TEST_F(ReportManagerTest, TheReportFileIsReplacedWholeAndKeepsItsMode) {
  ReportManager m = started();
  Attempts a;
  a.add(new_uuid_v4(), slot_job("measure", "Measure"), 1000, 1010);
  ASSERT_TRUE(m.finalize_report(Outcome::Pass, a.list()));
  const fs::path file = *m.current_report_dir() / "report.json";
  // The mode is changed between two writes, so it survives only if the replacement file takes it
  // over from the old one.
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  ASSERT_TRUE(m.finalize_report(Outcome::Fail, a.list()));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits, which stat returns in the same field.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(::zr::reports::parse_report(read_report(m))->outcome, Outcome::Fail);
  // No temporary file may be left beside the report after the replacement.
  EXPECT_EQ(names_in(*m.current_report_dir()), std::vector<std::string>{"report.json"});

  // A run directory that has gone: the error names the failing step.
  fs::remove_all(*m.current_report_dir());
  auto gone = m.finalize_report(Outcome::Pass, a.list());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Failed to write report: cannot create a temporary file for " +
                              (*m.current_report_dir() / "report.json").string() + ": No such file or directory");
}

}  // namespace
}  // namespace zr::execution::reports
