// File: execution/reports/report_summary.h
//
// ReportSummary is one line of the run list of the reports sheet, built from
// one parsed report.json and the run directory's name. Its JSON form is an
// object with the keys in alphabetical order, the order in which the run
// list is written ("dashboard", "directory", "duration_ms", ...), the unit
// and dashboard objects sorted likewise; "dashboard" is left out when the
// report has none, "unit" is null.
//
// Plain value; safe on any thread.
//
// Example:
//   ReportSummary s = ReportSummary::from_report(report, "2025-03-07_142501_RUN_9f3c2a1b_A");
//   doc::Node line = s.to_json();
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "doc/node.h"
#include "execution/types/unit_info.h"
#include "reports/report.h"

namespace zr::execution::reports {

struct ReportSummary {
  std::string run_id;
  std::string execution_id;
  int64_t timestamp = 0;
  // The run directory's own name; empty when it is not valid UTF-8.
  std::string directory;
  // The report's outcome in lower case ("pass", "fail", ...).
  std::string outcome;
  int64_t duration_ms = 0;
  uint64_t total_phases = 0;
  // Phase entries whose outcome is "fail" or "error"; no other counts.
  uint64_t failed_phases = 0;
  std::optional<types::UnitInfo> unit;
  // Some phase entry lists at least one attachment.
  bool has_attachments = false;
  std::optional<::zr::reports::DashboardInfo> dashboard;

  // ReportSummary::from_report()
  //
  // `directory_name` is the run directory's last path component as bytes.
  static ReportSummary from_report(const ::zr::reports::Report& report, std::string_view directory_name);

  doc::Node to_json() const;
  bool operator==(const ReportSummary&) const = default;
};

// sort_keys()
//
// Orders the entries of every map in `node`, at every depth, by key bytes
// (stable: repeated keys keep their order).
void sort_keys(doc::Node& node);

}  // namespace zr::execution::reports
