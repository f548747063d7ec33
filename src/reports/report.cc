#include "reports/report.h"

#include <limits>
#include <type_traits>
#include <utility>

#include "contract/describe.h"
#include "procedure/schema/validator.h"

namespace zr::reports {
namespace {

using execution::job::Outcome;
using execution::log::LogEntry;
using execution::types::UnitInfo;
using measurements::Measurement;
using procedure::schema::detail::TreeWriter;
using serde::Ctx;
using serde::DResult;
using serde::DStatus;

// A nested record: streamed into a text writer, or added as its tree.
template <class W, class R>
void put_record(W& w, const R& r) {
  if constexpr (std::is_same_v<W, doc::JsonWriter>) {
    r.write_json(w);
  } else {
    w.node(r.to_json());
  }
}

template <class W>
void put_opt_string(W& w, const std::optional<std::string>& s) {
  if (s) {
    w.string(*s);
  } else {
    w.null();
  }
}

template <class W>
void emit(W& w, const ProcedureInfo& p) {
  w.begin_object();
  w.key("name");
  w.string(p.name);
  w.key("version");
  w.string(p.version);
  w.key("description");
  put_opt_string(w, p.description);
  w.end_object();
}

// A Phase or a PhaseRef: the same members, owned or borrowed.
template <class W, class P>
void emit_phase(W& w, const P& p) {
  w.begin_object();
  w.key("name");
  w.string(p.name);
  w.key("job_id");
  w.string(p.job_id);
  w.key("slot_id");
  w.string(p.slot_id);
  w.key("outcome");
  w.string(execution::job::to_string(p.outcome));
  w.key("start_time");
  w.i64(p.start_time);
  w.key("duration_ms");
  w.i64(p.duration_ms);
  w.key("measurements");
  w.begin_array();
  for (const Measurement& m : p.measurements) put_record(w, m);
  w.end_array();
  w.key("logs");
  w.begin_array();
  for (const LogEntry& e : p.logs) put_record(w, e);
  w.end_array();
  w.key("error");
  put_opt_string(w, p.error);
  w.key("attachments");
  w.begin_array();
  for (const std::string& a : p.attachments) w.string(a);
  w.end_array();
  w.key("retry_count");
  w.u64(p.retry_count);
  w.end_object();
}

template <class W>
void emit(W& w, const DashboardInfo& d) {
  w.begin_object();
  if (d.run_id) {
    w.key("run_id");
    w.string(*d.run_id);
  }
  if (d.upload_error) {
    w.key("upload_error");
    w.string(*d.upload_error);
  }
  w.end_object();
}

template <class W, class Phases>
void emit_report(W& w, const Report& r, const Phases& phases) {
  w.begin_object();
  w.key("run_id");
  w.string(r.run_id);
  w.key("execution_id");
  w.string(r.execution_id);
  w.key("timestamp");
  w.i64(r.timestamp);
  w.key("duration_ms");
  w.i64(r.duration_ms);
  w.key("procedure");
  emit(w, r.procedure);
  w.key("outcome");
  w.string(execution::job::to_string(r.outcome));
  if (r.unit) {
    w.key("unit");
    put_record(w, *r.unit);
  }
  w.key("phases");
  w.begin_array();
  for (const auto& p : phases) emit_phase(w, p);
  w.end_array();
  if (r.dashboard) {
    w.key("dashboard");
    emit(w, *r.dashboard);
  }
  w.end_object();
}

template <class W>
void emit(W& w, const Phase& p) {
  emit_phase(w, p);
}

template <class W>
void emit(W& w, const Report& r) {
  emit_report(w, r, r.phases);
}

template <class R>
doc::Node tree_of(const R& r) {
  TreeWriter w(doc::Format::Json);
  emit(w, r);
  return std::move(w).take();
}

// A signed 64-bit integer: a negative integer, or a non-negative one up to
// the signed maximum. A fraction is the wrong type; a larger whole number
// is out of range.
DResult<int64_t> read_i64(Ctx& c, const doc::Node& n) {
  if (n.kind == doc::Kind::Int) return n.i;
  if (n.kind == doc::Kind::UInt) {
    if (n.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(n.u);
    return std::unexpected(c.invalid_value(n, "i64"));
  }
  return std::unexpected(c.invalid_type(n, "i64"));
}

DResult<std::string> read_text(Ctx& c, const doc::Node& n) { return serde::read_string(c, n); }

}  // namespace

// ProcedureInfo -----------------------------------------------------------------

DResult<ProcedureInfo> ProcedureInfo::read(Ctx& c, const doc::Node& n) {
  ProcedureInfo p;
  TRY(serde::read_record(c, n, "ProcedureInfo", {
    {"name", [&](const doc::Node& v) -> DStatus { p.name = TRY(serde::read_string(c, v)); return {}; }, true},
    {"version", [&](const doc::Node& v) -> DStatus { p.version = TRY(serde::read_string(c, v)); return {}; }, true},
    {"description", [&](const doc::Node& v) -> DStatus { p.description = TRY(serde::read_opt_string(c, v)); return {}; }},
  }));
  return p;
}

doc::Node ProcedureInfo::to_json() const { return tree_of(*this); }
void ProcedureInfo::write_json(doc::JsonWriter& w) const { emit(w, *this); }

// Phase -------------------------------------------------------------------------

DResult<Phase> Phase::read(Ctx& c, const doc::Node& n) {
  Phase p;
  TRY(serde::read_record(c, n, "Phase", {
    {"name", [&](const doc::Node& v) -> DStatus { p.name = TRY(serde::read_string(c, v)); return {}; }, true},
    {"job_id", [&](const doc::Node& v) -> DStatus { p.job_id = TRY(serde::read_string(c, v)); return {}; }, true},
    {"slot_id", [&](const doc::Node& v) -> DStatus { p.slot_id = TRY(serde::read_string(c, v)); return {}; }, true},
    {"outcome", [&](const doc::Node& v) -> DStatus { p.outcome = TRY(execution::job::read_outcome(c, v)); return {}; }, true},
    {"start_time", [&](const doc::Node& v) -> DStatus { p.start_time = TRY(read_i64(c, v)); return {}; }, true},
    {"duration_ms", [&](const doc::Node& v) -> DStatus { p.duration_ms = TRY(read_i64(c, v)); return {}; }, true},
    {"measurements", [&](const doc::Node& v) -> DStatus {
       p.measurements = TRY(serde::read_list<Measurement>(c, v, Measurement::read));
       return {};
     }, true},
    {"logs", [&](const doc::Node& v) -> DStatus { p.logs = TRY(serde::read_list<LogEntry>(c, v, LogEntry::read)); return {}; }, true},
    {"error", [&](const doc::Node& v) -> DStatus { p.error = TRY(serde::read_opt_string(c, v)); return {}; }},
    {"attachments", [&](const doc::Node& v) -> DStatus {
       p.attachments = TRY(serde::read_list<std::string>(c, v, read_text));
       return {};
     }, true},
    {"retry_count", [&](const doc::Node& v) -> DStatus { p.retry_count = TRY(serde::read_u32(c, v)); return {}; }, true},
  }));
  return p;
}

doc::Node Phase::to_json() const { return tree_of(*this); }
void Phase::write_json(doc::JsonWriter& w) const { emit(w, *this); }

// DashboardInfo -----------------------------------------------------------------

DResult<DashboardInfo> DashboardInfo::read(Ctx& c, const doc::Node& n) {
  DashboardInfo d;
  TRY(serde::read_record(c, n, "DashboardInfo", {
    {"run_id", [&](const doc::Node& v) -> DStatus { d.run_id = TRY(serde::read_opt_string(c, v)); return {}; }},
    {"upload_error", [&](const doc::Node& v) -> DStatus { d.upload_error = TRY(serde::read_opt_string(c, v)); return {}; }},
  }));
  return d;
}

doc::Node DashboardInfo::to_json() const { return tree_of(*this); }
void DashboardInfo::write_json(doc::JsonWriter& w) const { emit(w, *this); }

// Report ------------------------------------------------------------------------

DResult<Report> Report::read(Ctx& c, const doc::Node& n) {
  Report r;
  TRY(serde::read_record(c, n, "Report", {
    {"run_id", [&](const doc::Node& v) -> DStatus { r.run_id = TRY(serde::read_string(c, v)); return {}; }, true},
    {"execution_id", [&](const doc::Node& v) -> DStatus { r.execution_id = TRY(serde::read_string(c, v)); return {}; }, true},
    {"timestamp", [&](const doc::Node& v) -> DStatus { r.timestamp = TRY(read_i64(c, v)); return {}; }, true},
    {"duration_ms", [&](const doc::Node& v) -> DStatus { r.duration_ms = TRY(read_i64(c, v)); return {}; }, true},
    {"procedure", [&](const doc::Node& v) -> DStatus { r.procedure = TRY(ProcedureInfo::read(c, v)); return {}; }, true},
    {"outcome", [&](const doc::Node& v) -> DStatus { r.outcome = TRY(execution::job::read_outcome(c, v)); return {}; }, true},
    {"unit", [&](const doc::Node& v) -> DStatus {
       if (serde::is_null(c, v)) {
         r.unit.reset();
       } else {
         r.unit = TRY(UnitInfo::read(c, v));
       }
       return {};
     }},
    {"phases", [&](const doc::Node& v) -> DStatus { r.phases = TRY(serde::read_list<Phase>(c, v, Phase::read)); return {}; }, true},
    {"dashboard", [&](const doc::Node& v) -> DStatus {
       if (serde::is_null(c, v)) {
         r.dashboard.reset();
       } else {
         r.dashboard = TRY(DashboardInfo::read(c, v));
       }
       return {};
     }},
  }));
  return r;
}

doc::Node Report::to_json() const { return tree_of(*this); }
void Report::write_json(doc::JsonWriter& w) const { emit(w, *this); }

std::string write_report(const Report& report) {
  doc::JsonWriter w(/*pretty=*/true);
  report.write_json(w);
  return std::move(w).take();
}

std::string write_report(const Report& report, std::span<const PhaseRef> phases) {
  doc::JsonWriter w(/*pretty=*/true);
  emit_report(w, report, phases);
  return std::move(w).take();
}

Phase PhaseRef::to_phase() const {
  Phase p;
  p.name = name;
  p.job_id = job_id;
  p.slot_id = slot_id;
  p.outcome = outcome;
  p.start_time = start_time;
  p.duration_ms = duration_ms;
  p.measurements.assign(measurements.begin(), measurements.end());
  p.logs.assign(logs.begin(), logs.end());
  p.error = error;
  p.attachments.assign(attachments.begin(), attachments.end());
  p.retry_count = retry_count;
  return p;
}

Result<Report> parse_report(std::string_view json_text) {
  doc::Node root = TRY(doc::parse_json(json_text));
  Ctx c(doc::Format::Json);
  auto report = Report::read(c, root);
  if (!report) return std::unexpected(report.error().to_string());
  return std::move(*report);
}

// The descriptions the front-end contract exports (contract/describe.h).

ZR_DESCRIBE(DashboardInfo, "execution::reports", "DashboardInfo", ZR_NODOC,
            return record({nullable("run_id", text()), nullable("upload_error", text())});)

}  // namespace zr::reports
