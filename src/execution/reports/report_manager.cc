#include "execution/reports/report_manager.h"

#include <fcntl.h>
#include <unistd.h>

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
#include "reports/atomic_file.h"

namespace zr::execution::reports {
namespace {

using job::Outcome;

constexpr std::string_view kSharedSlot = "<shared>";
constexpr std::string_view kUnknown = "Unknown";

std::string system_text(int err) { return std::system_category().message(err); }

// Writes `data` to `path`, creating or truncating it; the error is the
// system's text.
Status<> write_bytes(const std::filesystem::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(system_text(errno));
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(system_text(err));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(system_text(errno));
  return {};
}

// The slot's verdict when the run gave none: the verdict rule on the final
// attempt of each phase (an attempt that was retried does not count; the
// retry's result does), without a run error or a stop of the run.
Outcome verdict_from_phases(std::span<const ReportAttempt> attempts) {
  using PhaseInstance = std::pair<std::string_view, std::optional<std::string_view>>;
  std::map<PhaseInstance, const ReportAttempt*> finals;
  std::vector<const job::JobResult*> decisive;
  for (const ReportAttempt& a : attempts) {
    if (!a.job) {
      decisive.push_back(a.result);
      continue;
    }
    auto [it, inserted] = finals.try_emplace(PhaseInstance{a.job->phase_key, a.job->slot_id}, &a);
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
  std::string fraction = fmt::format("{:03}", ms);
  while (fraction.back() == '0') fraction.pop_back();
  return fmt::format("Timeout after {}.{} seconds", whole, fraction);
}

Result<ReportManager> ReportManager::create(const std::filesystem::path& procedure_path) {
  if (procedure_path.empty() || procedure_path.relative_path().empty())
    return std::unexpected(std::string("Invalid procedure path"));
  std::filesystem::path reports_dir = procedure_path.parent_path() / "reports";
  std::error_code ec;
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
  const std::string name = run_directory_name(local, run_id, slot_id);
  std::filesystem::path dir = reports_dir_ / name;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("Failed to create report directory: {}", ec.message()));

  current_report_dir_ = std::move(dir);
  run_id_ = std::string(run_id);
  execution_id_ = std::string(execution_id);
  start_time_ = unix_millis(now_utc());
  procedure_ = procedure;
  ZR_LOG(Info, kReportsLogTarget, "Starting test report: {}", name);
  return {};
}

ReportManager::NewAttachment ReportManager::new_attachment(std::string_view name) const {
  NewAttachment a;
  a.prefix = new_uuid_v4().to_string().substr(0, 8);
  a.file_name = attachment_file_name(a.prefix, name);
  a.path = *current_report_dir_ / a.file_name;
  return a;
}

Status<> ReportManager::attach_file(const Uuid& job_id, const std::filesystem::path& source, std::string_view name) {
  if (!current_report_dir_) return {};
  NewAttachment a = new_attachment(name);
  std::error_code ec;
  std::filesystem::copy_file(source, a.path, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) {
    ZR_LOG(Warn, kReportsLogTarget, "Attachment {}: cannot copy {} to {}: {}", name, source.string(), a.path.string(),
           ec.message());
    return std::unexpected(fmt::format("Failed to copy attachment: {}", ec.message()));
  }
  attachments_[job_id].push_back(std::move(a.file_name));
  ZR_LOG(Debug, kReportsLogTarget, "📎 Attached file: {} (id: {})", name, a.prefix);
  return {};
}

Status<> ReportManager::attach_data(const Uuid& job_id, std::string_view data, std::string_view name) {
  if (!current_report_dir_) return {};
  NewAttachment a = new_attachment(name);
  auto written = write_bytes(a.path, data);
  if (!written) {
    ZR_LOG(Warn, kReportsLogTarget, "Attachment {}: cannot write {}: {}", name, a.path.string(), written.error());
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
      p.slot_id = a.job->slot_id ? *a.job->slot_id : kSharedSlot;
    } else {
      p.name = kUnknown;
      p.slot_id = kUnknown;
    }
    p.job_id = a.job_id.to_string();
    p.outcome = r.outcome == Outcome::Retry ? Outcome::Fail : r.outcome;
    p.start_time = unix_millis(r.started_at);
    p.duration_ms = unix_millis(r.completed_at) - p.start_time;
    p.measurements = r.measurements;
    p.logs = r.logs;
    if (r.error) {
      p.error = r.error;
    } else if (r.timed_out_after) {
      p.error = timeout_text(*r.timed_out_after);
    }
    if (auto it = attachments_.find(a.job_id); it != attachments_.end()) p.attachments = it->second;
    p.retry_count = static_cast<uint32_t>(std::min<uint64_t>(r.retry_count, std::numeric_limits<uint32_t>::max()));
  }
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
  for (const PhaseRef& p : assembled->phases) report.phases.push_back(p.to_phase());
  return std::optional<Report>(std::move(report));
}

Status<> ReportManager::finalize_report(std::optional<Outcome> run_outcome,
                                        std::span<const ReportAttempt> attempts) const {
  std::optional<Assembled> assembled = TRY(assemble(run_outcome, attempts, now_utc()));
  if (!assembled) return {};
  const std::string text = ::zr::reports::write_report(assembled->report, assembled->phases);
  auto written = ::zr::reports::replace_file_atomically(*current_report_dir_ / "report.json", text);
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
