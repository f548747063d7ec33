// File: execution/events/json_fields.h
//
// The small field writers the run's event records share: optional values
// as null when absent, texts, UTC times as RFC 3339 text. Internal to
// execution/events. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/time.h"
#include "doc/node.h"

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

}  // namespace zr::execution::events
