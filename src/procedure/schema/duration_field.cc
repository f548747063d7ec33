/*
 * Converts between document nodes and optional millisecond counts, with parse_duration() and
 * format_duration() doing the text work for both directions.
 */
#include "procedure/schema/duration_field.h"

#include "procedure/schema/duration.h"

namespace zr::procedure::schema {

serde::DResult<std::optional<uint64_t>> deserialize_duration(serde::Ctx& c, const doc::Node& n) {
  if (serde::is_null(c, n)) return std::optional<uint64_t>{};
  if (n.kind == doc::Kind::String) {
    auto ms = parse_duration(n.text);
    if (!ms) return std::unexpected(c.error(n, std::move(ms).error()));
    return std::optional<uint64_t>(*ms);
  }
  // Taken as it stands, so a number 0 is accepted although the text "0s" is refused.
  if (n.kind == doc::Kind::UInt) return std::optional<uint64_t>(n.u);
  return std::unexpected(c.untagged(n, "DurationValue"));
}

doc::Node serialize_duration_as_string(uint64_t ms) {
  if (ms == 0) return doc::Node::u64(0);
  return doc::Node::string(format_duration(ms));
}

}  // namespace zr::procedure::schema
