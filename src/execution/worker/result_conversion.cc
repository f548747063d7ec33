/*
 * Turns the message a Python worker sends for a finished phase into the job's own result type.
 * convert_job_result takes the verdict first, then measurements, logs, error and unit, and has the
 * measurements evaluated against the job's specs on the way. phase_result_of is the single reading
 * of the verdict, shared with is_terminal, so both agree on what an unreadable one means.
 * merge_unit_info stands apart and layers one set of unit changes over another. Nothing here keeps
 * state between calls.
 */
#include "execution/worker/result_conversion.h"

#include <string>
#include <utility>
#include <vector>

#include "core/log.h"
#include "doc/json.h"
#include "execution/worker/log_target.h"
#include "execution/worker/non_finite.h"
#include "features/operator_ui/types.h"
#include "measurements/evaluation.h"
#include "measurements/measurement.h"
#include "measurements/record_readers.h"
#include "measurements/series_lengths.h"
#include "procedure/schema/phase.h"
#include "serde/decode.h"

namespace zr::execution::worker {
namespace {

using job::PhaseResult;
using measurements::Measurement;
using procedure::schema::AggregationSpec;

// One measurement as sent, or the reason it cannot be read.
Result<Measurement> read_measurement(::worker::Measurement& m) {
  Measurement out;
  out.value = TRY(measurements::parse_measurement_value(m.value_json()));
  // JSON numbers cannot be NaN or infinite, so these arrive beside the JSON and are put back into
  // the value just parsed.
  restore_non_finite(out.value, m.non_finite());
  // Unreadable aggregations are left out without failing the measurement; only an unreadable value
  // does that.
  if (m.has_aggregations_json()) {
    Result<doc::Node> list = doc::parse_json(m.aggregations_json());
    if (list) {
      serde::Ctx c(doc::Format::Json);
      serde::DResult<std::vector<AggregationSpec>> read =
          serde::read_list<AggregationSpec>(c, *list, measurements::read_aggregation_spec);
      if (read) out.aggregations = std::move(*read);
    }
  }
  // Moved only after the last step that can fail, because the caller's warning still prints
  // m.name().
  out.name = std::move(*m.mutable_name());
  if (m.has_unit()) out.unit = std::move(*m.mutable_unit());
  out.timestamp = std::move(*m.mutable_timestamp());
  return out;
}

// A series that does not fit its x axis fails the attempt (the
// evaluation's check); the phase's log says which and why.
void log_series_length_mismatches(const std::vector<Measurement>& measured, const std::string& timestamp,
                                  std::vector<log::LogEntry>& logs) {
  for (const Measurement& m : measured) {
    if (m.value.kind() != measurements::MeasurementValue::Kind::MultiDimensional) continue;
    const auto& md = std::get<measurements::MultiDimensionalSpec>(m.value.value);
    // One entry per mismatch, so a measurement with two misfitting series logs two errors.
    for (const measurements::SeriesLengthMismatch& mismatch : measurements::series_length_mismatches(md)) {
      log::LogEntry entry;
      entry.timestamp = timestamp;
      entry.level = "ERROR";
      entry.message = measurements::describe_mismatch(m.name, mismatch);
      logs.push_back(std::move(entry));
    }
  }
}

Result<types::UnitInfo> read_unit(const std::string& text) {
  doc::Node node = TRY(doc::parse_json(text));
  serde::Ctx c(doc::Format::Json);
  serde::DResult<types::UnitInfo> unit = types::UnitInfo::read(c, node);
  if (!unit) return std::unexpected(unit.error().to_string());
  return std::move(*unit);
}

}  // namespace

// An absent verdict, broken JSON, an unexpected shape and a verdict with no counterpart all end as
// Continue, so a bad verdict alone never stops a run.
PhaseResult phase_result_of(const ::worker::JobResult& message) {
  if (!message.has_phase_result_json()) return PhaseResult::Continue;
  Result<doc::Node> node = doc::parse_json(message.phase_result_json());
  if (!node) return PhaseResult::Continue;
  serde::Ctx c(doc::Format::Json);
  serde::DResult<features::operator_ui::PythonPhaseResult> verdict =
      features::operator_ui::PythonPhaseResult::read(c, *node);
  if (!verdict) return PhaseResult::Continue;
  return job::from_python_result(*verdict).value_or(PhaseResult::Continue);
}

bool is_terminal(const ::worker::JobResult& message) {
  // Checked before the verdict: a phase that raised may carry none, which would read as Continue.
  if (message.has_error()) return true;
  const PhaseResult r = phase_result_of(message);
  return r == PhaseResult::Skip || r == PhaseResult::Stop || r == PhaseResult::Fail;
}

// Strings are moved out of the message, so a caller that hands its message over with std::move
// must ask is_terminal beforehand.
job::JobResult convert_job_result(::worker::JobResult message, UtcTime started_at, UtcTime completed_at,
                                  const job::Job& job) {
  job::JobResult result;
  result.started_at = started_at;
  result.completed_at = completed_at;
  result.phase_result = phase_result_of(message);

  std::vector<Measurement> measured;
  measured.reserve(static_cast<size_t>(message.measurements_size()));
  for (::worker::Measurement& m : *message.mutable_measurements()) {
    Result<Measurement> read = read_measurement(m);
    if (!read) {
      // Losing a measured value without a trace would hide a broken worker.
      ZR_LOG(Warn, kWorkerLogTarget, "Dropped measurement '{}': unreadable value_json: {}", m.name(), read.error());
      // The rest still count: three sent with one unreadable leaves two to evaluate, and no error
      // is set on the result.
      continue;
    }
    measured.push_back(std::move(*read));
  }
  // The evaluation takes a whole phase definition, so one is built holding just the job's specs. A
  // measured 3.3 against "< 5" comes back with that validator passed.
  procedure::schema::PhaseDefinition declared;
  declared.measurements = job.measurements;
  result.measurements = measurements::auto_evaluate_measurements(std::move(measured), declared);

  result.logs.reserve(static_cast<size_t>(message.logs_size()));
  for (::worker::LogEntry& l : *message.mutable_logs()) {
    log::LogEntry entry;
    entry.timestamp = std::move(*l.mutable_timestamp());
    entry.level = std::move(*l.mutable_level());
    entry.message = std::move(*l.mutable_message());
    if (l.has_file()) entry.file = std::move(*l.mutable_file());
    if (l.has_line()) entry.line = l.line();
    result.logs.push_back(std::move(entry));
  }
  // Runs after the phase's own logs are copied, so these entries follow them, and reads
  // result.measurements because measured was moved away.
  log_series_length_mismatches(result.measurements, to_rfc3339(completed_at), result.logs);

  if (message.has_error()) result.error = std::move(*message.mutable_error());
  if (message.has_exit_code()) result.exit_code = message.exit_code();
  if (message.has_unit_json()) {
    Result<types::UnitInfo> unit = read_unit(message.unit_json());
    if (unit) {
      result.unit_update = std::move(*unit);
    } else {
      ZR_LOG(Warn, kWorkerLogTarget, "Failed to parse unit_json: {} (json: {})", unit.error(), message.unit_json());
    }
  }
  // The unit as the job had it; changes from the phase stay apart in unit_update.
  result.unit_info = job.unit_info;
  result.retry_count = job.retry_count;
  // Not a judgement: Pass is set even when error is filled or a validator failed.
  result.outcome = job::Outcome::Pass;
  return result;
}

// Values set in update win and unset ones leave the base alone: part number P-1 merged with serial
// number SN1 gives both.
types::UnitInfo merge_unit_info(std::optional<types::UnitInfo> base, types::UnitInfo update) {
  if (!base) return update;
  types::UnitInfo merged = std::move(*base);
  if (update.serial_number) merged.serial_number = std::move(update.serial_number);
  if (update.part_number) merged.part_number = std::move(update.part_number);
  if (update.revision_number) merged.revision_number = std::move(update.revision_number);
  if (update.batch_number) merged.batch_number = std::move(update.batch_number);
  if (update.sub_units) {
    // Sub-units merge by key: {a:1, b:2} with {b:3, c:4} gives {a:1, b:3, c:4}. The map must exist
    // before the loop dereferences it.
    if (!merged.sub_units) merged.sub_units.emplace();
    for (auto& [key, serial] : *update.sub_units) (*merged.sub_units)[key] = std::move(serial);
  }
  return merged;
}

}  // namespace zr::execution::worker
