// File: execution/reports/report_manager.h
//
// ReportManager writes the run report of one slot of one run: it creates
// the procedure's "reports" folder and the slot's run directory, stores the
// attachment files the phases send, and at the end of the run writes
// report.json (reports/report.h) from the job results: one entry per
// attempt, the unit under test as the phases left it, the slot's verdict.
//
// Lifecycle: create() (reports folder exists) -> start_report() (run
// directory exists, run data kept) -> attach_file()/attach_data() while
// jobs run -> finalize_report() once. Attachments before a successful
// start_report are dropped without an error. A new run makes new managers.
//
// Threads and locks: no lock of its own. The run keeps every slot's manager
// in one map behind a reader-writer lock: start, attach and finalize are
// called under its write lock, get_current_report_dir_name under its read
// lock. All calls block on the file system on the caller's thread; callers
// decode attachment data before they take the lock.
//
// Files: names on disk pass through safe_name_component (run_directory.h),
// so a slot id or attachment name never leads outside the run directory;
// the report keeps them as given. The run directory is made anew for each
// run and then held open: attachments and report.json are written through
// its descriptor, so another account that can write the reports folder
// cannot redirect them (swapping the folder, planting links). report.json
// is replaced atomically.
//
// Example:
//   ReportManager m = TRY(ReportManager::create(procedure_path));
//   TRY(m.start_report(new_uuid_v4().to_string(), execution_id, slot, procedure, unit));
//   m.attach_data(job.id, bytes, "scope.png");            // error: log a warning, go on
//   TRY(m.finalize_report(slot_outcome, attempts));
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/atomic_file.h"
#include "core/result.h"
#include "core/time.h"
#include "core/uuid.h"
#include "execution/job/outcome.h"
#include "execution/reports/report_attempt.h"
#include "execution/types/unit_info.h"
#include "procedure/schema/procedure.h"
#include "reports/report.h"

namespace zr::execution::reports {

// The report records, also under this module's name.
using ::zr::reports::DashboardInfo;
using ::zr::reports::Phase;
using ::zr::reports::PhaseRef;
using ::zr::reports::ProcedureInfo;
using ::zr::reports::Report;

// kReportsLogTarget
//
// The log target of the report writers.
inline constexpr std::string_view kReportsLogTarget = "zintrover_studio_lib::execution::reports";

// timeout_text()
//
// The error text of an attempt cut off by its time-out, from the time-out
// figure in milliseconds, as seconds: 1000 -> "Timeout after 1 seconds",
// 1500 -> "Timeout after 1.5 seconds".
std::string timeout_text(uint64_t timed_out_after_ms);

// ReportManager
//
// One slot's report writer; see the file comment. Copyable; copies share
// the open run directory.
class ReportManager {
 public:
  // ReportManager::create()
  //
  // The manager of a procedure whose file is `procedure_path`. Its reports
  // folder, "reports" beside the file, is created with missing parents (a
  // bare file name puts it in the working directory) and kept as an
  // absolute path. The empty path or a
  // root fails with "Invalid procedure path"; a failed creation with
  // "Failed to create reports directory: {}".
  static Result<ReportManager> create(const std::filesystem::path& procedure_path);

  // ReportManager::start_report()
  //
  // Takes `unit_info` as the slot's unit (even when a later step fails),
  // creates the run directory named from the local time now, the run id
  // and the slot id (run_directory_name; "_2", "_3", ... after it when a
  // folder of that name exists, which is never used), opens it and checks
  // that it is this user's, and keeps the ids, the start time in
  // milliseconds and a copy of the procedure. Logs "Starting test report:
  // {}". Fails with "Failed to create report directory: {folder}: {reason}",
  // the run data left as it was.
  Status<> start_report(std::string_view run_id, std::string_view execution_id,
                        const std::optional<std::string>& slot_id,
                        const procedure::schema::ProcedureDefinition& procedure,
                        std::optional<types::UnitInfo> unit_info);

  // ReportManager::attach_file() / attach_data()
  //
  // Stores an attachment of job `job_id` in the run directory as
  // "{8 hex}_{name}" (a fresh random prefix each time; attachment_file_name)
  // as a new file, and lists that file name for the job; without a run
  // directory nothing happens. A name that cannot name a file is refused
  // first (attachment_name_error, run_directory.h). attach_file copies
  // `source` ("Failed to copy attachment: {}"), attach_data writes the bytes
  // of `data` ("Failed to write attachment: {}"), each error the system's
  // text alone; the paths go into a warning logged beside it. A failed one
  // is not listed and leaves no file.
  Status<> attach_file(const Uuid& job_id, const std::filesystem::path& source, std::string_view name);
  Status<> attach_data(const Uuid& job_id, std::string_view data, std::string_view name);

  // ReportManager::finalize_report()
  //
  // Writes the report that build_report gives for now to report.json in the
  // run directory, atomically ("Failed to write report: cannot write
  // {file}: {reason}"), without
  // copying the attempts' measurements and logs. Logs "Test report saved:
  // {}". Succeeds without writing when the report was never started. The
  // manager is not changed.
  Status<> finalize_report(std::optional<job::Outcome> run_outcome, std::span<const ReportAttempt> attempts) const;

  // ReportManager::build_report()
  //
  // The report finalize_report writes, finished at `now`; nothing when the
  // report was never started; "Procedure definition not found" without a
  // procedure. One entry per attempt, earliest start first: "retry" shown
  // as "fail", the error text or else timeout_text, the job's attachments.
  // The verdict is `run_outcome`; without one it comes from the final
  // attempt of each phase (error, else timeout, else fail when any has it;
  // else pass). The unit is merge_slot_unit of the slot's unit.
  Result<std::optional<Report>> build_report(std::optional<job::Outcome> run_outcome,
                                             std::span<const ReportAttempt> attempts, UtcTime now) const;

  // ReportManager::get_current_report_dir_name()
  //
  // The run directory's own name, when there is one and it is valid UTF-8.
  std::optional<std::string> get_current_report_dir_name() const;

  const std::filesystem::path& reports_dir() const { return reports_dir_; }
  const std::optional<std::filesystem::path>& current_report_dir() const { return current_report_dir_; }
  const std::optional<std::string>& run_id() const { return run_id_; }
  const std::optional<std::string>& execution_id() const { return execution_id_; }
  // Milliseconds since 1970-01-01T00:00:00Z at which start_report ran.
  const std::optional<int64_t>& start_time() const { return start_time_; }
  const std::optional<procedure::schema::ProcedureDefinition>& procedure() const { return procedure_; }
  // Attachment file names per job, in the order they were stored.
  const std::unordered_map<Uuid, std::vector<std::string>>& attachments() const { return attachments_; }
  const std::optional<types::UnitInfo>& unit_info() const { return unit_info_; }

 private:
  explicit ReportManager(std::filesystem::path reports_dir) : reports_dir_(std::move(reports_dir)) {}

  // The file of a new attachment in the run directory, and its prefix.
  struct NewAttachment {
    std::string prefix;
    std::string file_name;
    };
  NewAttachment new_attachment(std::string_view name) const;

  // The report without its entries, and the entries borrowing from
  // `attempts` and the attachment lists.
  struct Assembled {
    Report report;
    std::vector<PhaseRef> phases;
  };
  Result<std::optional<Assembled>> assemble(std::optional<job::Outcome> run_outcome,
                                            std::span<const ReportAttempt> attempts, UtcTime now) const;

  std::filesystem::path reports_dir_;
  std::optional<std::filesystem::path> current_report_dir_;
  // The run directory, held open; shared by the copies of this manager.
  std::shared_ptr<const OpenFolder> run_folder_;
  std::optional<std::string> run_id_;
  std::optional<std::string> execution_id_;
  std::optional<int64_t> start_time_;
  std::optional<procedure::schema::ProcedureDefinition> procedure_;
  std::unordered_map<Uuid, std::vector<std::string>> attachments_;
  std::optional<types::UnitInfo> unit_info_;
};

}  // namespace zr::execution::reports
