// Judging measurements: auto_evaluate_measurements on 100,000 returned
// measurements against a phase that declares 50 measurements with three
// validators each, against a loop that only reads the same values. Also a
// "matches" validator on a 1 MiB text against a plain substring search.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "measurements/evaluation.h"
#include "timer.h"

namespace {

using zr::measurements::Measurement;
using zr::measurements::MeasurementValue;
using zr::procedure::schema::MeasurementSpec;
using zr::procedure::schema::PhaseDefinition;
using zr::procedure::schema::ValidatorExpectedValue;
using zr::procedure::schema::ValidatorSpec;

constexpr int kDeclared = 50;
constexpr int kMeasurements = 100000;
constexpr int kRuns = 5;

ValidatorSpec validator(const char* op, double expected) {
  ValidatorSpec v;
  v.operator_ = op;
  v.expected_value = ValidatorExpectedValue{expected};
  return v;
}

PhaseDefinition declared_phase() {
  PhaseDefinition p;
  for (int i = 0; i < kDeclared; ++i) {
    MeasurementSpec s;
    s.key = fmt::format("m{}", i);
    s.name = s.key;
    s.unit = "V";
    s.validators = std::vector<ValidatorSpec>{validator(">=", 0), validator("<=", 100), validator("!=", -1)};
    p.measurements.push_back(std::move(s));
  }
  return p;
}

std::vector<Measurement> returned_measurements() {
  std::vector<Measurement> out;
  out.reserve(kMeasurements);
  for (int i = 0; i < kMeasurements; ++i) {
    Measurement m;
    m.name = fmt::format("m{}", i % kDeclared);
    m.value = MeasurementValue::numeric((i * 7) % 120);
    m.timestamp = "2024-05-01T10:00:00.000Z";
    out.push_back(std::move(m));
  }
  return out;
}

// Best of kRuns of one evaluation; the copy it takes over is made untimed.
double best_evaluation(const std::vector<Measurement>& base, const PhaseDefinition& phase, size_t& failures) {
  double best = 1e300;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<Measurement> copy = base;
    auto t0 = std::chrono::steady_clock::now();
    std::vector<Measurement> judged = zr::measurements::auto_evaluate_measurements(std::move(copy), phase);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
    failures = 0;
    for (const auto& m : judged)
      for (const auto& v : *m.validators) failures += v.outcome == zr::procedure::schema::ValidatorOutcome::Fail;
  }
  return best;
}

}  // namespace

int main() {
  const PhaseDefinition phase = declared_phase();
  const std::vector<Measurement> base = returned_measurements();
  std::printf("%d measurements, %d declarations with 3 validators each\n", kMeasurements, kDeclared);

  volatile double sink = 0;
  double a = zr::bench::best_seconds(kRuns, [&] {
    double sum = 0;
    for (const auto& m : base) sum += std::get<double>(m.value.value);
    sink = sum;
  });
  size_t failures = 0;
  double b = best_evaluation(base, phase, failures);
  zr::bench::report("(a) read every value", a, a);
  zr::bench::report("(b) auto_evaluate_measurements", b, a);
  std::printf("%.0f measurements/s, b/a = %.1f, %zu validators failed\n", kMeasurements / b, b / a, failures);

  // "matches" on a 1 MiB text whose only hit is at the end; the pattern
  // has no literal prefix, so the whole text goes through the automaton.
  std::string text(1 << 20, 'x');
  text += "SN-12345";
  ValidatorSpec match;
  match.operator_ = "matches";
  match.expected_value = ValidatorExpectedValue{std::string("[A-Z]+-[0-9]+")};
  const zr::doc::Node value = zr::doc::Node::string(text);
  volatile size_t found = 0;
  double c = zr::bench::best_seconds(kRuns, [&] { found = text.find("SN-"); });
  double d = zr::bench::best_seconds(kRuns, [&] {
    if (zr::measurements::evaluate_single_validator(match, value) != zr::procedure::schema::ValidatorOutcome::Pass) {
      std::fprintf(stderr, "unexpected verdict\n");
      std::exit(1);
    }
  });
  zr::bench::report("(c) substring search, 1 MiB", c, c);
  zr::bench::report("(d) \"matches\" validator, 1 MiB", d, c);
  (void)sink;
  (void)found;
  return 0;
}
