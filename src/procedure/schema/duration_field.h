// File: procedure/schema/duration_field.h
//
// The field reader and writer of optional durations in records (a phase's
// `timeout`, a retry's `delay`). Reading: null is absent; a text goes
// through parse_duration (its error becomes the field's error); an unsigned
// integer is milliseconds; anything else fails with "data did not match any
// variant of untagged enum DurationValue". Writing to YAML: the duration
// text; zero, which the text form cannot express, as the bare number 0 so
// that the written file reads back. JSON carries plain milliseconds.
#pragma once

#include <cstdint>
#include <optional>

#include "doc/node.h"
#include "serde/decode.h"
#include "serde/fields.h"

namespace zr::procedure::schema {

serde::DResult<std::optional<uint64_t>> deserialize_duration(serde::Ctx& c, const doc::Node& node);

// REQUIRES: a set duration (records leave unset durations out).
doc::Node serialize_duration_as_string(uint64_t ms);

// duration_ms: the field-table policy (serde/fields.h) of an optional
// duration in milliseconds: read by deserialize_duration(), written as its
// text into a YAML tree and as the number into JSON, exported as a u64.
struct DurationPolicy : serde::U64Policy {
  static serde::DResult<std::optional<uint64_t>> read_opt(serde::Ctx& c, const doc::Node& n) {
    return deserialize_duration(c, n);
  }
  template <class W>
  static void write(W& w, uint64_t ms) {
    if (w.json()) w.u64(ms);
    else w.node(serialize_duration_as_string(ms));
  }
};
inline constexpr DurationPolicy duration_ms{};

}  // namespace zr::procedure::schema
