/*
 * Turns report records into JSON and back by means of constexpr tuples of field descriptors, so
 * that reading and writing share key names, key order and the treatment of optional members.
 * Reading goes from text to a doc::Node tree and then through the tables, with a Ctx building the
 * errors; writing walks the tables into a text or tree writer. A Report is read through one joined
 * table but written by emit_report in head, phases and tail pieces, which lets borrowed phases
 * stand in for owned ones.
 */
#include "reports/report.h"

#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "contract/describe.h"
#include "serde/fields.h"

namespace zr::reports {
namespace {

using execution::job::Outcome;
using execution::log::LogEntry;
using execution::types::UnitInfo;
using measurements::Measurement;
using serde::Ctx;
using serde::DResult;

// A signed 64-bit integer: a negative integer, or a non-negative one up to
// the signed maximum. A fraction is the wrong type; a larger whole number
// is out of range.
DResult<int64_t> read_i64(Ctx& c, const doc::Node& n) {
  if (n.kind == doc::Kind::Int) return n.i;
  if (n.kind == doc::Kind::UInt) {
    // The comparison is unsigned and comes before the cast, so the cast cannot change the value:
    // 9223372036854775807 passes, while 9223372036854775808 goes on to the range error.
    if (n.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n.u);
    return std::unexpected(c.invalid_value(n, "i64"));
  }
  // Floating-point nodes end here even when they are whole, so 2.0 fails just as 1.5 does.
  return std::unexpected(c.invalid_type(n, "i64"));
}

// Times and durations in milliseconds; not exported.
struct I64Policy {
  using value_type = int64_t;
  static DResult<int64_t> read(Ctx& c, const doc::Node& n) { return read_i64(c, n); }
  template <class W>
  static void write(W& w, int64_t v) { w.i64(v); }
};
// serde::field takes its policy as a value, so the tables need this object and not just the type.
constexpr I64Policy i64{};

// The phase and report tables share this policy, so both accept the same outcome spellings.
constexpr auto kOutcome = serde::enumeration<Outcome, execution::job::read_outcome>;

// Tuple order sets the order of the written keys, so moving an entry changes the bytes of the
// file.
constexpr auto kProcedureInfoFields = std::tuple{
    serde::field("name", &ProcedureInfo::name, serde::text).required(),
    serde::field("version", &ProcedureInfo::version, serde::text).required(),
    serde::field("description", &ProcedureInfo::description, serde::text).nullable(),
};

// A Phase or a PhaseRef: the same members, owned or borrowed.
template <class P>
constexpr auto kPhaseFields = std::tuple{
    serde::field("name", &P::name, serde::text).required(),
    serde::field("job_id", &P::job_id, serde::text).required(),
    serde::field("slot_id", &P::slot_id, serde::text).required(),
    serde::field("outcome", &P::outcome, kOutcome).required(),
    serde::field("start_time", &P::start_time, i64).required(),
    serde::field("duration_ms", &P::duration_ms, i64).required(),
    serde::field("measurements", &P::measurements, serde::list_of(serde::record<Measurement>)).required(),
    serde::field("logs", &P::logs, serde::list_of(serde::record<LogEntry>)).required(),
    serde::field("error", &P::error, serde::text).nullable(),
    serde::field("attachments", &P::attachments, serde::list_of(serde::text)).required(),
    serde::field("retry_count", &P::retry_count, serde::u32).required(),
};

// Each key only when set; exported as always present.
constexpr auto kDashboardFields = std::tuple{
    serde::field("run_id", &DashboardInfo::run_id, serde::text).exported_required(),
    serde::field("upload_error", &DashboardInfo::upload_error, serde::text).exported_required(),
};

// The report around its phases, which a writer may take from elsewhere
// (write_report with borrowed phases).
constexpr auto kReportHeadFields = std::tuple{
    serde::field("run_id", &Report::run_id, serde::text).required(),
    serde::field("execution_id", &Report::execution_id, serde::text).required(),
    serde::field("timestamp", &Report::timestamp, i64).required(),
    serde::field("duration_ms", &Report::duration_ms, i64).required(),
    serde::field("procedure", &Report::procedure, serde::record<ProcedureInfo>).required(),
    serde::field("outcome", &Report::outcome, kOutcome).required(),
    serde::field("unit", &Report::unit, serde::record<UnitInfo>),
};
// Serves Report::read, which builds owned phases. emit_report writes the array itself because its
// elements may be PhaseRef.
constexpr auto kReportPhases = serde::list_of(serde::record<Phase>);
constexpr auto kReportTailFields = std::tuple{
    serde::field("dashboard", &Report::dashboard, serde::record<DashboardInfo>),
};
// The key "phases" is spelled here and again in emit_report; if the two differed, a written report
// would fail to read with a missing field. A new report key belongs in the head or tail table,
// which both directions use.
constexpr auto kReportFields = std::tuple_cat(
    kReportHeadFields, std::tuple{serde::field("phases", &Report::phases, kReportPhases).required()}, kReportTailFields);

// Works for a JsonWriter or a TreeWriter, and for a range of Phase or PhaseRef. It takes the
// phases from the argument and never looks at r.phases.
template <class W, class Phases>
void emit_report(W& w, const Report& r, const Phases& phases) {
  w.begin_object();
  // emit_fields adds members to the object already open here, while write_fields below writes a
  // whole object for each phase.
  serde::emit_fields(w, r, kReportHeadFields);
  w.key("phases");
  w.begin_array();
  // The element type picks the table: decltype(p) is a const reference, and stripping it leaves
  // Phase or PhaseRef as the argument of kPhaseFields.
  for (const auto& p : phases) serde::write_fields(w, p, kPhaseFields<std::remove_cvref_t<decltype(p)>>);
  w.end_array();
  serde::emit_fields(w, r, kReportTailFields);
  w.end_object();
}

}  // namespace

// ProcedureInfo -----------------------------------------------------------------

DResult<ProcedureInfo> ProcedureInfo::read(Ctx& c, const doc::Node& n) {
  return serde::read_as<ProcedureInfo>(c, n, "ProcedureInfo", kProcedureInfoFields);
}

doc::Node ProcedureInfo::to_json() const { return serde::to_tree(*this, kProcedureInfoFields, doc::Format::Json); }
void ProcedureInfo::write_json(doc::JsonWriter& w) const { serde::write_fields(w, *this, kProcedureInfoFields); }

// Phase -------------------------------------------------------------------------

DResult<Phase> Phase::read(Ctx& c, const doc::Node& n) {
  return serde::read_as<Phase>(c, n, "Phase", kPhaseFields<Phase>);
}

doc::Node Phase::to_json() const { return serde::to_tree(*this, kPhaseFields<Phase>, doc::Format::Json); }
void Phase::write_json(doc::JsonWriter& w) const { serde::write_fields(w, *this, kPhaseFields<Phase>); }

// DashboardInfo -----------------------------------------------------------------

DResult<DashboardInfo> DashboardInfo::read(Ctx& c, const doc::Node& n) {
  // Neither key is required, so {} reads as a block with both members unset.
  return serde::read_as<DashboardInfo>(c, n, "DashboardInfo", kDashboardFields);
}

doc::Node DashboardInfo::to_json() const { return serde::to_tree(*this, kDashboardFields, doc::Format::Json); }
void DashboardInfo::write_json(doc::JsonWriter& w) const { serde::write_fields(w, *this, kDashboardFields); }

// Report ------------------------------------------------------------------------

DResult<Report> Report::read(Ctx& c, const doc::Node& n) {
  return serde::read_as<Report>(c, n, "Report", kReportFields);
}

doc::Node Report::to_json() const {
  // Goes through emit_report rather than to_tree, so the tree and the text are built from the same
  // pieces in the same order.
  serde::TreeWriter w(doc::Format::Json);
  emit_report(w, *this, phases);
  return std::move(w).take();
}

void Report::write_json(doc::JsonWriter& w) const { emit_report(w, *this, phases); }

std::string write_report(const Report& report) {
  doc::JsonWriter w(/*pretty=*/true);
  report.write_json(w);
  return std::move(w).take();
}

std::string write_report(const Report& report, std::span<const PhaseRef> phases) {
  doc::JsonWriter w(/*pretty=*/true);
  // report.write_json would take report.phases, so the caller's span is passed straight to
  // emit_report.
  emit_report(w, report, phases);
  return std::move(w).take();
}

// Copies member by member, so a member added to PhaseRef must be added here too, or it keeps its
// default in the result.
Phase PhaseRef::to_phase() const {
  Phase p;
  p.name = name;
  p.job_id = job_id;
  p.slot_id = slot_id;
  p.outcome = outcome;
  p.start_time = start_time;
  p.duration_ms = duration_ms;
  // A span does not convert to a vector, so each list is copied through its iterators; an empty
  // span gives an empty list.
  p.measurements.assign(measurements.begin(), measurements.end());
  p.logs.assign(logs.begin(), logs.end());
  p.error = error;
  p.attachments.assign(attachments.begin(), attachments.end());
  p.retry_count = retry_count;
  return p;
}

Result<Report> parse_report(std::string_view json_text) {
  // TRY returns early with the parser's error, so the decoder only sees a document that parsed.
  doc::Node root = TRY(doc::parse_json(json_text));
  Ctx c(doc::Format::Json);
  auto report = Report::read(c, root);
  // Result carries its error as text, so the decoder's error is rendered here with its path and
  // position.
  if (!report) return std::unexpected(report.error().to_string());
  // Moves the report out, so its phases and their lists are not copied.
  return std::move(*report);
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(DashboardInfo, "execution::reports", "DashboardInfo", ZR_NODOC,
            return record(serde::describe_fields(c, kDashboardFields));)

}  // namespace zr::reports
