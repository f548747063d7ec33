/*
 * Boils a parsed report down to the values of one run-list line and turns them into JSON.
 * from_report fills the fields and makes one pass over the phase entries for the counts; to_json
 * then builds the object and leaves the key order to sort_keys.
 */
#include "execution/reports/report_summary.h"

#include <algorithm>

#include "core/unicode.h"
#include "execution/job/outcome.h"

namespace zr::execution::reports {

using job::Outcome;

ReportSummary ReportSummary::from_report(const ::zr::reports::Report& report, std::string_view directory_name) {
  ReportSummary s;
  s.run_id = report.run_id;
  s.execution_id = report.execution_id;
  s.timestamp = report.timestamp;
  if (unicode::is_valid_utf8(directory_name)) s.directory = std::string(directory_name);
  s.outcome = std::string(job::to_string(report.outcome));
  s.duration_ms = report.duration_ms;
  // Entries are attempts, so a phase that was retried once counts twice here, and its failed tries
  // count below.
  s.total_phases = report.phases.size();
  for (const auto& phase : report.phases) {
    if (phase.outcome == Outcome::Fail || phase.outcome == Outcome::Error) ++s.failed_phases;
    if (!phase.attachments.empty()) s.has_attachments = true;
  }
  s.unit = report.unit;
  s.dashboard = report.dashboard;
  return s;
}

void sort_keys(doc::Node& node) {
  // Children are sorted first, through lists as well as maps, so the order holds at every depth.
  for (doc::Node& item : node.items) sort_keys(item);
  for (doc::MapEntry& e : node.entries) sort_keys(e.second);
  if (node.kind == doc::Kind::Map) {
    std::stable_sort(node.entries.begin(), node.entries.end(),
                     [](const doc::MapEntry& a, const doc::MapEntry& b) { return a.first.text < b.first.text; });
  }
}

doc::Node ReportSummary::to_json() const {
  doc::Node m = doc::Node::map();
  if (dashboard) m.add("dashboard", dashboard->to_json());
  m.add("directory", doc::Node::string(directory));
  m.add("duration_ms", doc::Node::i64(duration_ms));
  m.add("execution_id", doc::Node::string(execution_id));
  m.add("failed_phases", doc::Node::u64(failed_phases));
  m.add("has_attachments", doc::Node::boolean(has_attachments));
  m.add("outcome", doc::Node::string(outcome));
  m.add("run_id", doc::Node::string(run_id));
  m.add("timestamp", doc::Node::i64(timestamp));
  m.add("total_phases", doc::Node::u64(total_phases));
  m.add("unit", unit ? unit->to_json() : doc::Node::null());
  // The keys above are already added in order; this call is needed for the nested unit and
  // dashboard objects.
  sort_keys(m);
  return m;
}

}  // namespace zr::execution::reports
