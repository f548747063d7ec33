/*
 * Creates a slot's run directory, stores attachments in it and turns the job attempts into
 * report.json. start_report settles the folder first and only then records the run data, and the
 * other calls test that recorded state to tell whether a report is under way. attach_file and
 * attach_data write through the open folder and note each stored name under its job id. assemble
 * joins those names with the attempts into entries that borrow their data. build_report converts
 * the entries into a Report of its own, while finalize_report writes them straight to disk.
 */
#include "execution/reports/report_manager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.h"
#include "core/unicode.h"
#include "execution/job/verdict.h"
#include "execution/reports/run_directory.h"
#include "execution/reports/unit_merge.h"
#include "core/atomic_file.h"

namespace zr::execution::reports {
namespace {

using job::Outcome;

constexpr std::string_view kSharedSlot = "<shared>";
constexpr std::string_view kUnknown = "Unknown";

std::string system_text(int err) { return std::system_category().message(err); }

// How many names a run directory tries before it gives up: its own name,
// then that name with "_2", "_3", ... when a folder of that name exists.
constexpr int kRunDirectoryNames = 16;

// The slot's verdict when the run gave none: the verdict rule on the final
// attempt of each phase (an attempt that was retried does not count; the
// retry's result does), without a run error or a stop of the run.
Outcome verdict_from_phases(std::span<const ReportAttempt> attempts) {
  using PhaseInstance = std::pair<std::string_view, std::optional<std::string_view>>;
  // Keyed by phase and slot together, so the same phase run for two slots gives two finals, and a
  // job without a slot id has its own.
  std::map<PhaseInstance, const ReportAttempt*> finals;
  std::vector<const job::JobResult*> decisive;
  for (const ReportAttempt& a : attempts) {
    // Without a summary there is no phase to group by, so such an attempt counts on its own, even
    // if a later retry passed.
    if (!a.job) {
      decisive.push_back(a.result);
      continue;
    }
    auto [it, inserted] = finals.try_emplace(PhaseInstance{a.job->phase_key, a.job->slot_id}, &a);
    // The highest retry_count wins whatever the order of the list: counts 0, 2, 1 leave the
    // attempt with 2. On a tie the earlier one in the list stays.
    if (!inserted && a.result->retry_count > it->second->result->retry_count) it->second = &a;
  }
  for (const auto& [key, a] : finals) decisive.push_back(a->result);
  return job::verdict(decisive, std::nullopt, false);
}

}  // namespace

std::string timeout_text(uint64_t timed_out_after_ms) {
  const uint64_t whole = timed_out_after_ms / 1000;
  const uint64_t ms = timed_out_after_ms % 1000;
  if (ms == 0) return fmt::format("Timeout after {} seconds", whole);
  // The padding keeps the place value: 1050 gives "050", trimmed to "05", so the text reads 1.05
  // and not 1.5. The trimming loop ends before the string is empty because ms is not zero here.
  std::string fraction = fmt::format("{:03}", ms);
  while (fraction.back() == '0') fraction.pop_back();
  return fmt::format("Timeout after {}.{} seconds", whole, fraction);
}

Result<ReportManager> ReportManager::create(const std::filesystem::path& procedure_path) {
  // The second test catches a bare root such as "/", which has no file name to put a folder
  // beside.
  if (procedure_path.empty() || procedure_path.relative_path().empty())
    return std::unexpected(std::string("Invalid procedure path"));
  std::error_code ec;
  // Absolute, so that every message names the files whatever the working
  // directory was.
  std::filesystem::path reports_dir = std::filesystem::absolute(procedure_path, ec).parent_path() / "reports";
  // If the absolute path cannot be had, the path is used as given. The error is not returned here,
  // since create_directories sets ec afresh.
  if (ec) reports_dir = procedure_path.parent_path() / "reports";
  // A folder that already exists is no error, so later runs of the same procedure share it.
  std::filesystem::create_directories(reports_dir, ec);
  if (ec) return std::unexpected(fmt::format("Failed to create reports directory: {}", ec.message()));
  return ReportManager(std::move(reports_dir));
}

Status<> ReportManager::start_report(std::string_view run_id, std::string_view execution_id,
                                     const std::optional<std::string>& slot_id,
                                     const procedure::schema::ProcedureDefinition& procedure,
                                     std::optional<types::UnitInfo> unit_info) {
  unit_info_ = std::move(unit_info);

  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  const std::string base = run_directory_name(local, run_id, slot_id);
  // Always a folder of our own, made here and now: one that already exists
  // (another account may have made it in a shared reports folder) is never
  // used, and the folder is then held by its descriptor, so swapping it or
  // planting links in its place cannot redirect what the run writes.
  std::string last_error;
  std::shared_ptr<const OpenFolder> folder;
  std::filesystem::path chosen;
  for (int attempt = 1; attempt <= kRunDirectoryNames && !folder; ++attempt) {
    // The first try has no suffix, the second ends in "_2" and the last in "_16".
    std::string name = attempt == 1 ? base : fmt::format("{}_{}", base, attempt);
    std::filesystem::path dir = reports_dir_ / name;
    // mkdir tests and creates in one step and fails on any existing entry, a symbolic link
    // included. A separate existence check would leave a gap between the two.
    if (::mkdir(dir.c_str(), 0777) != 0) {
      // Saved at once, because the formatting calls below may change errno.
      const int err = errno;
      last_error = fmt::format("{}: {}", dir.string(), system_text(err));
      // Only a taken name is worth another try. Other errors, such as a missing permission, would
      // most likely hit the next name too.
      if (err == EEXIST) continue;
      return std::unexpected("Failed to create report directory: " + last_error);
    }
    Result<OpenFolder> opened = OpenFolder::open_own(dir);
    if (!opened) {
      ZR_LOG(Warn, kReportsLogTarget, "Report directory {} was replaced before it was opened: {}", dir.string(),
             opened.error());
      last_error = opened.error();
      continue;
    }
    folder = std::make_shared<const OpenFolder>(std::move(*opened));
    chosen = std::move(dir);
  }
  if (!folder) return std::unexpected("Failed to create report directory: " + last_error);
  // The folder and its path are set together and only after success. The other methods rely on
  // this: they test one of the two and then dereference the other.
  run_folder_ = std::move(folder);
  current_report_dir_ = std::move(chosen);

  const std::string name = current_report_dir_->filename().string();
  run_id_ = std::string(run_id);
  execution_id_ = std::string(execution_id);
  start_time_ = unix_millis(now_utc());
  procedure_ = procedure;
  ZR_LOG(Info, kReportsLogTarget, "Starting test report: {}", name);
  return {};
}

ReportManager::NewAttachment ReportManager::new_attachment(std::string_view name) const {
  NewAttachment a;
  // The first eight characters of a UUID's text are the hex digits before its first hyphen.
  a.prefix = new_uuid_v4().to_string().substr(0, 8);
  a.file_name = attachment_file_name(a.prefix, name);
  return a;
}

Status<> ReportManager::attach_file(const Uuid& job_id, const std::filesystem::path& source, std::string_view name) {
  // Checked before the folder, so a bad name is an error even when no report has been started.
  if (std::optional<std::string> bad = attachment_name_error(name)) return std::unexpected(std::move(*bad));
  if (!run_folder_) return {};
  NewAttachment a = new_attachment(name);
  if (Status<> copied = copy_file_at(*run_folder_, a.file_name, source); !copied) {
    ZR_LOG(Warn, kReportsLogTarget, "Attachment {}: cannot copy {} to {}: {}", name, source.string(),
           (*current_report_dir_ / a.file_name).string(), copied.error());
    return std::unexpected("Failed to copy attachment: " + copied.error());
  }
  // Listed only once the copy has succeeded, so the report names no file that failed to be stored.
  // file_name is moved from here; the log line below uses only the prefix.
  attachments_[job_id].push_back(std::move(a.file_name));
  ZR_LOG(Debug, kReportsLogTarget, "📎 Attached file: {} (id: {})", name, a.prefix);
  return {};
}

Status<> ReportManager::attach_data(const Uuid& job_id, std::string_view data, std::string_view name) {
  if (std::optional<std::string> bad = attachment_name_error(name)) return std::unexpected(std::move(*bad));
  if (!run_folder_) return {};
  NewAttachment a = new_attachment(name);
  if (Status<> written = create_file_at(*run_folder_, a.file_name, data); !written) {
    ZR_LOG(Warn, kReportsLogTarget, "Attachment {}: cannot write {}: {}", name,
           (*current_report_dir_ / a.file_name).string(), written.error());
    return std::unexpected("Failed to write attachment: " + written.error());
  }
  attachments_[job_id].push_back(std::move(a.file_name));
  ZR_LOG(Debug, kReportsLogTarget, "📎 Created attachment: {} (id: {})", name, a.prefix);
  return {};
}

Result<std::optional<ReportManager::Assembled>> ReportManager::assemble(std::optional<Outcome> run_outcome,
                                                                        std::span<const ReportAttempt> attempts,
                                                                        UtcTime now) const {
  if (!current_report_dir_ || !run_id_ || !execution_id_ || !start_time_) return std::optional<Assembled>{};

  const PhaseNumbers numbers = phase_numbers(procedure_ ? &*procedure_ : nullptr);
  std::optional<types::UnitInfo> unit = merge_slot_unit(unit_info_, attempts, numbers);

  std::vector<PhaseRef> phases;
  phases.reserve(attempts.size());
  for (const ReportAttempt& a : attempts) {
    const job::JobResult& r = *a.result;
    PhaseRef& p = phases.emplace_back();
    if (a.job) {
      p.name = a.job->phase_name;
      // The entry's slot text tells a job shared by all slots from one without a summary, which
      // gets "Unknown".
      p.slot_id = a.job->slot_id ? *a.job->slot_id : kSharedSlot;
    } else {
      p.name = kUnknown;
      p.slot_id = kUnknown;
    }
    p.job_id = a.job_id.to_string();
    p.outcome = r.outcome == Outcome::Retry ? Outcome::Fail : r.outcome;
    p.start_time = unix_millis(r.started_at);
    // Taken between the two rounded times, so start_time plus duration_ms gives the completion
    // time in milliseconds exactly.
    p.duration_ms = unix_millis(r.completed_at) - p.start_time;
    p.measurements = r.measurements;
    p.logs = r.logs;
    // A job's own error text takes precedence over the time-out text when both are present.
    if (r.error) {
      p.error = r.error;
    } else if (r.timed_out_after) {
      p.error = timeout_text(*r.timed_out_after);
    }
    if (auto it = attachments_.find(a.job_id); it != attachments_.end()) p.attachments = it->second;
    // Saturates instead of wrapping: a count of 4294967296 becomes 4294967295, where a plain cast
    // would give 0.
    p.retry_count = static_cast<uint32_t>(std::min<uint64_t>(r.retry_count, std::numeric_limits<uint32_t>::max()));
  }
  // Stable, so attempts that began in the same millisecond keep the order in which the caller
  // listed them.
  std::stable_sort(phases.begin(), phases.end(),
                   [](const PhaseRef& a, const PhaseRef& b) { return a.start_time < b.start_time; });

  if (!procedure_) return std::unexpected(std::string("Procedure definition not found"));

  Assembled out;
  Report& report = out.report;
  report.run_id = *run_id_;
  report.execution_id = *execution_id_;
  report.timestamp = *start_time_;
  report.duration_ms = unix_millis(now) - *start_time_;
  report.procedure = ProcedureInfo{procedure_->name, procedure_->version, procedure_->description};
  // The fallback reads the raw results, not the entries above, where a retry has already become a
  // fail.
  report.outcome = run_outcome ? *run_outcome : verdict_from_phases(attempts);
  report.unit = std::move(unit);
  out.phases = std::move(phases);
  return std::optional<Assembled>(std::move(out));
}

Result<std::optional<Report>> ReportManager::build_report(std::optional<Outcome> run_outcome,
                                                          std::span<const ReportAttempt> attempts,
                                                          UtcTime now) const {
  std::optional<Assembled> assembled = TRY(assemble(run_outcome, attempts, now));
  if (!assembled) return std::optional<Report>{};
  Report report = std::move(assembled->report);
  report.phases.reserve(assembled->phases.size());
  // The entries point into the caller's attempts and this manager's attachment lists, so they are
  // converted before the report leaves this method.
  for (const PhaseRef& p : assembled->phases) report.phases.push_back(p.to_phase());
  return std::optional<Report>(std::move(report));
}

Status<> ReportManager::finalize_report(std::optional<Outcome> run_outcome,
                                        std::span<const ReportAttempt> attempts) const {
  std::optional<Assembled> assembled = TRY(assemble(run_outcome, attempts, now_utc()));
  if (!assembled) return {};
  // The entries are passed beside the report, whose own phases list stays empty on this path.
  const std::string text = ::zr::reports::write_report(assembled->report, assembled->phases);
  // run_folder_ is set here: assemble gives a value only when current_report_dir_ is present, and
  // start_report sets both.
  auto written = replace_file_atomically_at(*run_folder_, "report.json", text);
  if (!written) return std::unexpected("Failed to write report: " + written.error());
  ZR_LOG(Info, kReportsLogTarget, "Test report saved: {}", current_report_dir_->string());
  return {};
}

std::optional<std::string> ReportManager::get_current_report_dir_name() const {
  if (!current_report_dir_) return std::nullopt;
  std::string name = current_report_dir_->filename().string();
  if (!unicode::is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace zr::execution::reports
