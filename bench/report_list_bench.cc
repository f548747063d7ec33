// The reports sheet's run list: list_reports over 500 run directories
// (100 phases of 10 measurements each per report) against reading and
// parsing the same 500 report files with the report reader alone, in the
// same run. Prints b/a; the goal is at most 1.2.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "reports/commands.h"
#include "reports/report.h"
#include "timer.h"

namespace {

namespace fs = std::filesystem;
using namespace zr;

constexpr int kReports = 500;
constexpr int kPhases = 100;
constexpr int kMeasurements = 10;
constexpr int kRuns = 5;

reports::Report make_report(int r) {
  reports::Report report;
  report.run_id = fmt::format("run-{}", r);
  report.execution_id = "bench";
  report.timestamp = 1741353901000 + r * 1000;
  report.duration_ms = 5000;
  report.procedure = {.name = "Power board", .version = "1.2.0", .description = "Rails"};
  for (int p = 0; p < kPhases; ++p) {
    reports::Phase phase;
    phase.name = fmt::format("Phase {}", p);
    phase.job_id = fmt::format("job-{}-{}", r, p);
    phase.slot_id = "bay_a";
    phase.start_time = report.timestamp + p * 10;
    phase.duration_ms = 9;
    for (int m = 0; m < kMeasurements; ++m) {
      measurements::Measurement meas;
      meas.name = fmt::format("rail_{}", m);
      meas.value = measurements::MeasurementValue::numeric(3.25 + m * 0.5);
      meas.unit = "V";
      meas.timestamp = "2025-03-07T13:25:02.120Z";
      phase.measurements.push_back(std::move(meas));
    }
    report.phases.push_back(std::move(phase));
  }
  return report;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / fmt::format("zr-report-list-bench-{}", ::getpid());
  const std::string text = reports::write_report(make_report(0));
  std::vector<fs::path> files;
  for (int r = 0; r < kReports; ++r) {
    const fs::path run = dir / "reports" / fmt::format("2025-03-07_142501_RUN_{:08x}_bay_a", r);
    fs::create_directories(run);
    files.push_back(run / "report.json");
    std::ofstream(files.back(), std::ios::binary) << reports::write_report(make_report(r));
  }
  std::printf("%d reports of %zu bytes each\n", kReports, text.size());

  // list_reports runs first, the less favourable place: the first loop pays
  // for warming the allocator, so the ratio is not flattered.

  size_t listed = 0;
  double b = bench::best_seconds(kRuns, [&] {
    auto runs = reports::commands::list_reports(dir.string());
    if (!runs) std::exit(1);
    listed = runs->size();
  });

  double a = bench::best_seconds(kRuns, [&] {
    for (const fs::path& f : files) {
      auto bytes = read_file_bytes(f);
      if (!bytes || !reports::parse_report(*bytes)) std::exit(1);
    }
  });
  std::printf("best of %d (answer %zu bytes)\n", kRuns, listed);
  bench::report("(a) read + parse_report of each file", a, a);
  bench::report("(b) list_reports", b, a);
  std::printf("b/a = %.2f (goal <= 1.2)\n", b / a);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
