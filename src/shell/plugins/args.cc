/*
 * Reads typed values out of a plug-in call's arguments and words the errors. A reader looks its
 * key up with member(), in `from` when given or else in the whole arguments, and then tests the
 * kind. The required string and u64 readers build on the optional ones and turn an empty answer
 * into an error. Results of object() and value() can point into the caller's tree, which must
 * outlive them.
 */
#include "shell/plugins/args.h"

#include <fmt/format.h>

#include "doc/json.h"

namespace zr::shell::plugins {

// With a repeated key the first entry decides: if that one is null, the key counts as absent even
// when a later entry has a value.
const doc::Node* member(const doc::Node& node, std::string_view key) {
  if (node.kind != doc::Kind::Map) return nullptr;
  for (const doc::MapEntry& e : node.entries)
    if (e.first.kind == doc::Kind::String && e.first.text == key) return e.second.is_null() ? nullptr : &e.second;
  return nullptr;
}

std::string describe(const doc::Node& value) {
  switch (value.kind) {
    case doc::Kind::Null: return "null";
    case doc::Kind::Bool: return fmt::format("boolean `{}`", value.b);
    case doc::Kind::UInt: return fmt::format("integer `{}`", value.u);
    case doc::Kind::Int: return fmt::format("integer `{}`", value.i);
    case doc::Kind::Float: return fmt::format("floating point `{}`", value.f);
    case doc::Kind::String: return fmt::format("string {}", doc::write_json(value));
    case doc::Kind::Seq: return "sequence";
    case doc::Kind::Map: return "map";
  }
  return "value";
}

namespace {
// One shared empty map, allocated once and never freed, so a reference to it holds until the
// process ends.
const doc::Node& empty_map() {
  static const doc::Node* m = new doc::Node(doc::Node::map());
  return *m;
}
}  // namespace

std::string Args::missing(std::string_view key) const {
  return fmt::format("command {} missing required key {}", command_, key);
}

std::string Args::invalid(std::string_view key, std::string_view why) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why);
}

const doc::Node& Args::object(std::string_view key, const doc::Node* from) const {
  const doc::Node* n = member(from ? *from : args_, key);
  // A value of another kind also gives the empty map: with "options" set to 5, each option reads
  // as absent instead of failing.
  return n && n->kind == doc::Kind::Map ? *n : empty_map();
}

Result<const doc::Node*> Args::value(std::string_view key, const doc::Node* from) const {
  const doc::Node* n = member(from ? *from : args_, key);
  if (!n) return std::unexpected(missing(key));
  return n;
}

Result<std::optional<std::string>> Args::opt_string(std::string_view key, const doc::Node* from) const {
  const doc::Node* n = member(from ? *from : args_, key);
  if (!n) return std::nullopt;
  if (n->kind != doc::Kind::String)
    return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected a string", describe(*n))));
  return n->text;
}

Result<std::string> Args::string(std::string_view key, const doc::Node* from) const {
  std::optional<std::string> s = TRY(opt_string(key, from));
  if (!s) return std::unexpected(missing(key));
  return std::move(*s);
}

Result<std::optional<bool>> Args::opt_bool(std::string_view key, const doc::Node* from) const {
  const doc::Node* n = member(from ? *from : args_, key);
  if (!n) return std::nullopt;
  if (n->kind != doc::Kind::Bool)
    return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected a boolean", describe(*n))));
  return n->b;
}

Result<std::optional<uint64_t>> Args::opt_u64(std::string_view key, const doc::Node* from) const {
  const doc::Node* n = member(from ? *from : args_, key);
  if (!n) return std::nullopt;
  if (n->kind == doc::Kind::UInt) return n->u;
  // A float passes when it is whole: 3.0 gives 3, while 3.5 becomes 3 in the cast, differs from
  // 3.0 on the way back and is refused. The range test must come first, since casting a float that
  // does not fit is undefined; 1.8e19 lies just below 2^64, and NaN fails the comparisons.
  if (n->kind == doc::Kind::Float && n->f >= 0 && n->f < 1.8e19 && n->f == static_cast<double>(static_cast<uint64_t>(n->f)))
    return static_cast<uint64_t>(n->f);
  return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected a non-negative whole number", describe(*n))));
}

Result<uint64_t> Args::u64(std::string_view key, const doc::Node* from) const {
  std::optional<uint64_t> v = TRY(opt_u64(key, from));
  if (!v) return std::unexpected(missing(key));
  return *v;
}

Result<int64_t> Args::i64(std::string_view key, const doc::Node* from) const {
  const doc::Node* n = member(from ? *from : args_, key);
  if (!n) return std::unexpected(missing(key));
  if (n->kind == doc::Kind::Int) return n->i;
  if (n->kind == doc::Kind::UInt && n->u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(n->u);
  // The same round trip as in opt_u64(), with both bounds just inside the int64_t range, so the
  // cast is defined.
  if (n->kind == doc::Kind::Float && n->f > -9.2e18 && n->f < 9.2e18 && n->f == static_cast<double>(static_cast<int64_t>(n->f)))
    return static_cast<int64_t>(n->f);
  return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected a whole number", describe(*n))));
}

Result<uint32_t> Args::rid(std::string_view key) const {
  uint64_t v = TRY(u64(key));
  // ResourceTable ids start at 1, so 0 names nothing. The upper bound is tested before the cast,
  // which would otherwise turn 4294967297 into 1, the id of another resource.
  if (v == 0 || v > UINT32_MAX) return std::unexpected(invalid(key, fmt::format("no resource has the id {}", v)));
  return static_cast<uint32_t>(v);
}

Result<std::string> Args::bytes(std::string_view key, const doc::Node* from) const {
  const doc::Node* n = member(from ? *from : args_, key);
  if (!n) return std::unexpected(missing(key));
  if (n->kind == doc::Kind::String) return n->text;
  if (n->kind != doc::Kind::Seq)
    return std::unexpected(invalid(key, fmt::format("invalid type: {}, expected a list of bytes or a string", describe(*n))));
  std::string out;
  out.reserve(n->items.size());
  for (const doc::Node& b : n->items) {
    // The first bad item fails the whole read, so no partial bytes are returned; an empty list
    // gives an empty string.
    if (b.kind != doc::Kind::UInt || b.u > 255)
      return std::unexpected(invalid(key, fmt::format("invalid value: {}, expected a byte (0 to 255)", describe(b))));
    out.push_back(static_cast<char>(b.u));
  }
  return out;
}

doc::Node bytes_node(std::string_view data) {
  doc::Node n = doc::Node::seq();
  n.items.reserve(data.size());
  // The loop variable is unsigned so that the byte 0xFF becomes 255; a signed char would give -1
  // and then a huge number.
  for (unsigned char c : data) n.push(doc::Node::u64(c));
  return n;
}

}  // namespace zr::shell::plugins
