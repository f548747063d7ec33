// Finalising a large run report: ReportManager::finalize_report for 1,000
// attempts with 50 measurements and 20 log entries each (assemble the
// entries, write the text, replace report.json atomically with its flush to
// disk), against nlohmann-json's dump(2) of the same document held in
// memory, measured in the same run. Its two big steps are timed alone, and
// build_report (the same report as copied records) for comparison. Goal:
// finalize_report's ratio at most 1.5.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "execution/reports/report_manager.h"
#include "reports/atomic_file.h"
#include "timer.h"

namespace {

namespace fs = std::filesystem;
using namespace zr;
using execution::reports::ReportAttempt;
using execution::reports::ReportJobInfo;
using execution::reports::ReportManager;
using procedure::schema::AggregationSpec;
using procedure::schema::AggregationValue;
using procedure::schema::ValidatorExpectedValue;
using procedure::schema::ValidatorOutcome;
using procedure::schema::ValidatorSpec;

constexpr int kAttempts = 1000;
constexpr int kMeasurements = 50;
constexpr int kLogs = 20;
constexpr int kRuns = 7;

// The outcome is set by hand, not worked out from a value, so the measurements built below have to
// stay within the limits they are given.
ValidatorSpec validator(const char* op, double expected) {
  ValidatorSpec v;
  v.outcome = ValidatorOutcome::Pass;
  v.operator_ = op;
  v.expected_value = ValidatorExpectedValue{expected};
  return v;
}

// Builds attempt a from its number alone, so every run gets the same data. Attempts start 250 ms
// apart and last 180 ms, so they never overlap. Attempts 0, 17, 34 and so on fail, though their
// validators still say Pass.
execution::job::JobResult attempt_result(int a) {
  execution::job::JobResult r;
  r.started_at = from_unix_millis(1741353901000 + a * 250);
  r.completed_at = from_unix_millis(1741353901000 + a * 250 + 180);
  r.retry_count = static_cast<uint64_t>(a % 3);
  r.outcome = a % 17 == 0 ? execution::job::Outcome::Fail : execution::job::Outcome::Pass;
  for (int i = 0; i < kMeasurements; ++i) {
    measurements::Measurement m;
    m.name = fmt::format("channel_{}_voltage", i);
    // % and * bind equally and from the left, so the running number is wrapped at 400 first and
    // then halved: a = 9, i = 10 gives 460 % 400 = 60 and the value 33.25. Values stay between
    // 3.25 and 202.75, inside the validators' 0.5 to 250.5.
    m.value = measurements::MeasurementValue::numeric(3.25 + (a * kMeasurements + i) % 400 * 0.5);
    m.unit = "V";
    m.timestamp = "2025-03-07T13:25:02.120Z";
    m.validators = std::vector<ValidatorSpec>{validator(">=", 0.5), validator("<=", 250.5)};
    AggregationSpec agg;
    agg.type = "mean";
    agg.outcome = ValidatorOutcome::Unset;
    agg.value = AggregationValue{12.25};
    m.aggregations = std::vector<AggregationSpec>{agg};
    m.description = "Output rail after power-up";
    r.measurements.push_back(std::move(m));
  }
  for (int i = 0; i < kLogs; ++i) {
    execution::log::LogEntry e;
    e.timestamp = "2025-03-07T13:25:02.345Z";
    e.level = i % 5 == 0 ? "WARNING" : "INFO";
    // The quotes around rail have to be escaped in JSON, so the writer's escaping is part of what
    // is timed.
    e.message = fmt::format("step {} of attempt {}: reading \"rail\" ok", i, a);
    // Every second entry has no file or line, so both forms of a log entry are written.
    if (i % 2 == 0) {
      e.file = "phases/power_rails.py";
      e.line = static_cast<uint32_t>(40 + i);
    }
    r.logs.push_back(std::move(e));
  }
  return r;
}

}  // namespace

int main() {
  // The process id keeps two benchmarks running at once out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / fmt::format("zr-report-bench-{}", ::getpid());
  fs::create_directories(dir);

  procedure::schema::ProcedureDefinition proc;
  proc.name = "Power board";
  proc.version = "1.2.0";
  proc.description = "Rails, currents and ripple";
  // The key is the one the attempts below give in their job info, which ties them to this phase.
  proc.main.emplace_back().key = "measure";

  auto manager = ReportManager::create(dir / "proc.yaml");
  if (!manager) return std::fprintf(stderr, "%s\n", manager.error().c_str()), 1;
  auto started = manager->start_report(new_uuid_v4().to_string(), "bench", "bench-a", proc, std::nullopt);
  if (!started) return std::fprintf(stderr, "%s\n", started.error().c_str()), 1;

  // Each attempt keeps a pointer to its result. A deque leaves existing elements in place when it
  // grows at the end, while a vector would move them and leave the earlier pointers dangling.
  std::deque<execution::job::JobResult> results;
  std::vector<ReportAttempt> attempts;
  for (int a = 0; a < kAttempts; ++a) {
    results.push_back(attempt_result(a));
    attempts.push_back({new_uuid_v4(), &results.back(),
                        ReportJobInfo("measure", "Measure rails", std::optional<std::string_view>("bench-a"))});
  }

  // The same document as nlohmann-json holds it.
  auto report = manager->build_report(std::nullopt, attempts, now_utc());
  // Two things can be missing: the call may fail, or it may succeed without a report. Both are
  // checked before the double dereference below.
  if (!report || !*report) return std::fprintf(stderr, "no report\n"), 1;
  const std::string text = reports::write_report(**report);
  // ordered_json keeps the keys in the order they were read. The plain json type sorts them, and
  // then the dump could not match the report writer's text as the summary line checks.
  const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
  std::string dumped;

  const double baseline = bench::best_seconds(kRuns, [&] { dumped = doc.dump(2); });
  // Each round replaces the report, and the next measurement writes the last one built. Its time
  // stamp is newer than the one in text.
  const double build = bench::best_seconds(kRuns, [&] { report = manager->build_report(std::nullopt, attempts, now_utc()); });
  const double write_text = bench::best_seconds(kRuns, [&] { dumped = reports::write_report(**report); });
  const fs::path file = *manager->current_report_dir() / "report.json";
  // Writes the finished text to the report's real path, so that only the file replacement is
  // timed, in the same folder and at the same size as in the full run.
  const double replace = bench::best_seconds(kRuns, [&] { (void)reports::replace_file_atomically(file, text); });
  // All rounds finalise the same started report with the same attempts. A failure aborts at once,
  // as a round that stopped early would look fast and could become the best time.
  const double finalize = bench::best_seconds(kRuns, [&] {
    if (!manager->finalize_report(std::nullopt, attempts)) std::abort();
  });

  // The comparison with dump(2) shows whether baseline and writer produce the same bytes; if it
  // says no, the ratios compare different work. This extra dump is outside the timed code.
  std::printf("report.json: %d attempts x %d measurements x %d log entries, %.1f MiB; same text as dump(2): %s\n",
              kAttempts, kMeasurements, kLogs, text.size() / 1048576.0, doc.dump(2) == text ? "yes" : "no");
  bench::report("nlohmann ordered_json dump(2) (baseline)", baseline, baseline);
  bench::report("finalize_report", finalize, baseline);
  bench::report("  write_report (the text alone)", write_text, baseline);
  bench::report("  replace_file_atomically (with fsync)", replace, baseline);
  bench::report("build_report (copied records)", build, baseline);
  std::printf("goal: finalize_report ratio <= 1.5: %s\n", finalize / baseline <= 1.5 ? "met" : "NOT met");

  fs::remove_all(dir);
  return 0;
}
