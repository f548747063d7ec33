// File: reports/report.h
//
// The records of a run's report.json: Report (the root), ProcedureInfo,
// Phase (one job attempt) and DashboardInfo (upload state). The slot's
// report writer (execution/reports/report_manager.h) fills and writes them
// once at the end of a run; the report commands read them back, and rewrite
// a report to change its dashboard block.
//
// Written form: one pretty-printed JSON object (two-space indent, "key":
// value, [] and {} for empty containers, no line break after the final
// brace), keys in declaration order. "unit" and "dashboard" are left out
// when absent; "description" and "error" are written as null; inside the
// dashboard block each absent member is left out.
//
// Reading: the required keys must be there ("missing field `{}`"), a key
// given twice fails ("duplicate field `{}`"), unknown keys are skipped at
// every level, optional keys may be missing or null. Integers are strict (a
// fraction, or a number beyond the signed 64-bit range, fails the read);
// "retry_count" is 0 to 4294967295. A {"Numeric": null} measurement value
// reads back as NaN, so every report the writer made reads again.
//
// Plain values; copies are deep. Safe on any thread.
//
// Example:
//   Report r = TRY(parse_report(text));
//   r.dashboard = DashboardInfo{.run_id = "d-17"};
//   std::string again = write_report(r);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/described.h"
#include "core/result.h"
#include "doc/json.h"
#include "doc/node.h"
#include "execution/job/outcome.h"
#include "execution/log/log_entry.h"
#include "execution/types/unit_info.h"
#include "measurements/measurement.h"
#include "serde/decode.h"

namespace zr::reports {

// ProcedureInfo
//
// The procedure that ran. The writer always fills `description` (possibly
// with an empty text); a report read back may have none.
struct ProcedureInfo {
  std::string name;
  std::string version;
  std::optional<std::string> description;

  static serde::DResult<ProcedureInfo> read(serde::Ctx& c, const doc::Node& n);
  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;
  bool operator==(const ProcedureInfo&) const = default;
};

// Phase
//
// One job attempt of the slot (shared jobs included). `slot_id` is
// "<shared>" for a job that ran once for all slots and, like `name`,
// "Unknown" when the run state had no summary of the job. Times are
// milliseconds since 1970-01-01T00:00:00Z; `attachments` are file names in
// the run directory, not paths.
struct Phase {
  std::string name;
  std::string job_id;
  std::string slot_id;
  execution::job::Outcome outcome = execution::job::Outcome::Pass;
  int64_t start_time = 0;
  int64_t duration_ms = 0;
  std::vector<measurements::Measurement> measurements;
  std::vector<execution::log::LogEntry> logs;
  std::optional<std::string> error;
  std::vector<std::string> attachments;
  uint32_t retry_count = 0;

  static serde::DResult<Phase> read(serde::Ctx& c, const doc::Node& n);
  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;
  bool operator==(const Phase&) const = default;
};

// DashboardInfo
//
// Upload state of a report: the run's id in the cloud dashboard once
// uploaded, the error of the last failed upload. Absent members are left out
// when written, so a block with neither is {}.
struct DashboardInfo {
  std::optional<std::string> run_id;
  std::optional<std::string> upload_error;

  static serde::DResult<DashboardInfo> read(serde::Ctx& c, const doc::Node& n);
  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;
  bool operator==(const DashboardInfo&) const = default;
};

// Report
//
// The root of report.json: one slot's run. `timestamp` is when the report
// was started, `duration_ms` from then to when it was finished (both
// milliseconds). `phases` are in start order, earliest first.
struct Report {
  std::string run_id;
  std::string execution_id;
  int64_t timestamp = 0;
  int64_t duration_ms = 0;
  ProcedureInfo procedure;
  execution::job::Outcome outcome = execution::job::Outcome::Pass;
  std::optional<execution::types::UnitInfo> unit;
  std::vector<Phase> phases;
  std::optional<DashboardInfo> dashboard;

  static serde::DResult<Report> read(serde::Ctx& c, const doc::Node& n);
  doc::Node to_json() const;
  void write_json(doc::JsonWriter& w) const;
  bool operator==(const Report&) const = default;
};

// PhaseRef
//
// A phase entry whose lists are borrowed from their owner (a job result,
// the report writer's attachment list), so that a large report is written
// without copying them first. Written exactly as the Phase with the same
// values. Everything it points to must outlive the write.
struct PhaseRef {
  std::string_view name;
  std::string job_id;
  std::string_view slot_id;
  execution::job::Outcome outcome = execution::job::Outcome::Pass;
  int64_t start_time = 0;
  int64_t duration_ms = 0;
  std::span<const measurements::Measurement> measurements;
  std::span<const execution::log::LogEntry> logs;
  std::optional<std::string> error;
  std::span<const std::string> attachments;
  uint32_t retry_count = 0;

  // PhaseRef::to_phase()
  //
  // The entry as a Phase of its own (copies the lists).
  Phase to_phase() const;
};

// write_report()
//
// The report.json text of `report`: pretty-printed as the file comment
// says, no final line break. The second form writes `phases` in place of
// `report.phases` (which it ignores). Cannot fail.
std::string write_report(const Report& report);
std::string write_report(const Report& report, std::span<const PhaseRef> phases);

// parse_report()
//
// report.json text to a Report. The error is the JSON reader's text, or the
// decoder's message with its path and position ("phases[0]: missing field
// `job_id` at line 12 column 5").
Result<Report> parse_report(std::string_view json_text);

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const DashboardInfo*);

}  // namespace zr::reports
