// File: execution/events/json_fields.h
//
// The small field writers the run's event records share: optional values
// as null when absent, texts, UTC times as RFC 3339 text. Internal to
// execution/events. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/time.h"
#include "procedure/schema/phase.h"
#include "doc/node.h"
#include "serde/fields.h"

namespace zr::execution::events {

// The text, or null when absent.
inline doc::Node text_or_null(const std::optional<std::string>& v) {
  return v ? doc::Node::string(*v) : doc::Node::null();
}

// The number, or null when absent.
inline doc::Node u64_or_null(const std::optional<uint64_t>& v) {
  return v ? doc::Node::u64(*v) : doc::Node::null();
}

// RFC 3339 text ending in Z, or null.
inline doc::Node time_or_null(const std::optional<UtcTime>& v) {
  return v ? doc::Node::string(to_rfc3339(*v)) : doc::Node::null();
}

// sort_object_keys()
//
// `node` with the members of every object (at any depth) in ascending byte
// order of their keys, the form in which the back end writes JSON values
// it holds. A key given twice keeps both entries, in their order.
doc::Node sort_object_keys(doc::Node node);

// Field-table policies (serde/fields.h) of the event records, which are
// only written: a value written by its to_json() (found by argument-
// dependent lookup) and exported as a reference, and a time as its RFC 3339
// text.
template <class E>
struct JsonOfPolicy {
  using value_type = E;
  template <class W>
  static void write(W& w, const E& v) { w.node(to_json(v)); }
  static contract::Datatype describe(contract::TypeCollection& c) { return c.reference<E>(); }
};
template <class E>
inline constexpr JsonOfPolicy<E> json_of{};

struct TimePolicy {
  using value_type = UtcTime;
  template <class W>
  static void write(W& w, const UtcTime& v) { w.string(to_rfc3339(v)); }
  static contract::Datatype describe(contract::TypeCollection&) { return contract::text(); }
};
inline constexpr TimePolicy rfc3339_time{};

// A stage scope by its written name.
inline constexpr auto stage_scope_name = serde::enumeration<procedure::schema::StageScope>;

// The job a job event speaks of, its first keys.
template <class R>
constexpr auto job_fields() {
  return std::tuple{
      serde::field("job_id", &R::job_id, serde::text).required(),
      serde::field("slot_id", &R::slot_id, serde::text).nullable(),
      serde::field("phase_key", &R::phase_key, serde::text).required(),
      serde::field("phase_name", &R::phase_name, serde::text).required(),
      serde::field("stage_scope", &R::stage_scope, stage_scope_name).required(),
  };
}

// The job and worker counts of the run statistics, their first keys (also
// the first keys of the progress summary's figures).
template <class R>
constexpr auto job_count_fields() {
  return std::tuple{
      serde::field("total_jobs", &R::total_jobs, serde::u64).required(),
      serde::field("completed_jobs", &R::completed_jobs, serde::u64).required(),
      serde::field("failed_jobs", &R::failed_jobs, serde::u64).required(),
      serde::field("running_jobs", &R::running_jobs, serde::u64).required(),
      serde::field("queued_jobs", &R::queued_jobs, serde::u64).required(),
      serde::field("workers_busy", &R::workers_busy, serde::u64).required(),
      serde::field("workers_total", &R::workers_total, serde::u64).required(),
  };
}

}  // namespace zr::execution::events
