/*
 * Turns document nodes into typed values or one located error. The record readers match a mapping
 * or an array against a field table, put the field's name on the context's path and call its
 * reader, which may go on into nested records. Scalar readers test the node's kind and return the
 * value or an error made by the context. The context is shared down the whole read, so an error
 * must be made while the scopes that describe its place are still open.
 */
#include "serde/decode.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace zr::serde {
namespace {

// A whole number prints without a point, so 2.0 comes out of fmt as 2 and gets .0 added, while
// 1e+30 has an exponent and stays as it is. NaN and the infinities return first because the suffix
// test would turn them into inf.0 and the like.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Two names read as a or b, three or more as one of a, b, c. The empty table has words of its own
// so that the message still ends in a full phrase.
std::string one_of(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // The byte is unsigned so that values from 0x80 up do not turn negative and pass the test for
  // control characters below 0x20; UTF-8 sequences therefore come through unescaped.
  for (unsigned char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) out += fmt::format("\\u{{{:x}}}", ch);
        else out += static_cast<char>(ch);
    }
  }
  out += '"';
  return out;
}

std::string DecodeError::to_string() const {
  std::string out;
  if (!path.empty()) {
    out += path;
    out += ": ";
  }
  out += message;
  if (mark.known()) out += fmt::format(" at line {} column {}", mark.line, mark.column);
  return out;
}

// Joins the segments from the outermost inwards. A dot goes only before a key that follows
// something, so setup, 0, name gives setup[0].name.
std::string Ctx::path() const {
  std::string out;
  for (const auto& seg : path_) {
    if (seg.index != SIZE_MAX) {
      out += fmt::format("[{}]", seg.index);
    } else {
      if (!out.empty()) out += '.';
      out += seg.key;
    }
  }
  return out;
}

// The path is rendered to text here, so the error stays valid after the scopes have popped their
// segments and the keys they view are gone.
DecodeError Ctx::error(const doc::Node& at, std::string message) const {
  return DecodeError{std::move(message), path(), at.mark};
}

std::string describe_unexpected(const Ctx& c, const doc::Node& n) {
  switch (n.kind) {
    case doc::Kind::Null: return c.yaml() ? "unit value" : "null";
    case doc::Kind::Bool: return fmt::format("boolean `{}`", n.b ? "true" : "false");
    case doc::Kind::UInt: return fmt::format("integer `{}`", n.u);
    case doc::Kind::Int: return fmt::format("integer `{}`", n.i);
    case doc::Kind::Float: return fmt::format("floating point `{}`", float_text(n.f));
    case doc::Kind::String: return "string " + debug_quoted(n.text);
    case doc::Kind::Seq: return "sequence";
    case doc::Kind::Map: return "map";
  }
  return "value";
}

DecodeError Ctx::invalid_type(const doc::Node& at, std::string_view expected) const {
  return error(at, fmt::format("invalid type: {}, expected {}", describe_unexpected(*this, at), expected));
}

// For a node whose kind is acceptable but whose value does not fit, such as -1 read as u64; a
// wrong kind goes through invalid_type.
DecodeError Ctx::invalid_value(const doc::Node& at, std::string_view expected) const {
  return error(at, fmt::format("invalid value: {}, expected {}", describe_unexpected(*this, at), expected));
}

// An absent key has no position, so the error points at the record that lacks it.
DecodeError Ctx::missing_field(const doc::Node& record, std::string_view field) const {
  return error(record, fmt::format("missing field `{}`", field));
}

DecodeError Ctx::duplicate_field(const doc::Node& key, std::string_view field) const {
  return error(key, fmt::format("duplicate field `{}`", field));
}

DecodeError Ctx::unknown_variant(const doc::Node& at, std::string_view variant,
                                 std::span<const std::string_view> expected) const {
  return error(at, fmt::format("unknown variant `{}`, expected {}", variant, one_of(expected)));
}

DecodeError Ctx::untagged(const doc::Node& at, std::string_view type_name) const {
  return error(at, fmt::format("data did not match any variant of untagged enum {}", type_name));
}

// In YAML only plain scalars resolve to Null; a quoted "~" is a String.
bool is_null(const Ctx&, const doc::Node& n) { return n.kind == doc::Kind::Null; }

namespace {

// The fields an array must hold: all up to the last required one.
size_t required_prefix(std::span<const Field> fields) {
  // idx is already one past the current field, so count ends as a length. For required, optional,
  // required, optional it is 3, which means the optional second field cannot be left out of an
  // array.
  size_t count = 0, idx = 0;
  for (const Field& f : fields) {
    ++idx;
    if (f.required) count = idx;
  }
  return count;
}

// Pairs fields with items by position. Running out of items fails only below min_elements; past
// that, the remaining fields are not read and their targets keep the values they had. With three
// fields and min_elements 2, one item fails with length 1, two are accepted and four fail at the
// item with index 3.
DStatus read_array_record(Ctx& c, const doc::Node& node, std::string_view struct_name,
                          std::span<const Field> fields, size_t min_elements) {
  size_t i = 0;
  for (const Field& f : fields) {
    if (i >= node.items.size()) {
      if (i < min_elements)
        return std::unexpected(c.error(
            node, fmt::format("invalid length {}, expected struct {} with {} elements", i, struct_name, fields.size())));
      break;
    }
    PathScope scope(c, f.name);
    TRY(f.read(node.items[i]));
    ++i;
  }
  // Extra items are looked for after the fields have been read, so a bad field is reported before
  // a surplus one.
  if (node.items.size() > fields.size()) return std::unexpected(c.error(node.items[fields.size()], "trailing characters"));
  return {};
}

// Makes one pass over the entries, noting in seen which fields were met, then one over the fields
// for those still missing. A bad value therefore hides a missing field, and targets may be partly
// filled when the read fails.
DStatus read_map_record(Ctx& c, const doc::Node& node, std::string_view struct_name,
                        std::span<const Field> fields) {
  static const doc::Node kEmpty = [] {
    doc::Node n = doc::Node::map();
    return n;
  }();
  const doc::Node* map = &node;
  if (node.kind != doc::Kind::Map) {
    // An empty YAML value is read as a record without entries: the loop does nothing, and the
    // required check still runs and reports at the original node.
    if (c.yaml() && node.is_empty_plain()) {
      map = &kEmpty;
    } else {
      return std::unexpected(c.invalid_type(node, fmt::format("struct {}", struct_name)));
    }
  }
  uint64_t seen = 0;
  for (const auto& [key, value] : map->entries) {
    // A sequence or mapping used as a key cannot name a field, so it is skipped with its value.
    // YAML keys are matched by their text whatever kind they resolved to; JSON keys must be
    // strings.
    if (!key.is_scalar()) continue;
    if (c.json() && key.kind != doc::Kind::String) continue;
    size_t idx = 0;
    const Field* field = nullptr;
    for (const Field& f : fields) {
      if (f.name == key.text) {
        field = &f;
        break;
      }
      ++idx;
    }
    if (!field) continue;
    // Bit i of seen stands for fields[i], so the third field has the value 4. Shifting a 64-bit
    // value by 64 or more is undefined, hence the guard; the duplicate and missing checks cover
    // the first 64 fields.
    uint64_t bit = idx < 64 ? (uint64_t{1} << idx) : 0;
    // Tested before the scope below opens, so the path is the record's and does not repeat the
    // field's name.
    if (seen & bit) return std::unexpected(c.duplicate_field(key, field->name));
    seen |= bit;
    PathScope scope(c, field->name);
    TRY(field->read(value));
  }
  size_t idx = 0;
  for (const Field& f : fields) {
    if (f.required && idx < 64 && !(seen & (uint64_t{1} << idx)))
      return std::unexpected(c.missing_field(node, f.name));
    ++idx;
  }
  return {};
}

}  // namespace

// Takes an array only while positional records are switched on; otherwise a sequence goes to the
// map reader, which refuses it as an invalid type.
DStatus read_record(Ctx& c, const doc::Node& node, std::string_view struct_name,
                    std::span<const Field> fields) {
  if (c.positional_records() && node.kind == doc::Kind::Seq)
    return read_array_record(c, node, struct_name, fields, required_prefix(fields));
  return read_map_record(c, node, struct_name, fields);
}

// Accepts an array whatever the context's setting and leaves that setting alone, so records nested
// inside still follow it. The map form ignores min_elements.
DStatus read_record_or_array(Ctx& c, const doc::Node& node, std::string_view struct_name,
                             std::span<const Field> fields, size_t min_elements) {
  if (node.kind == doc::Kind::Seq) return read_array_record(c, node, struct_name, fields, min_elements);
  return read_map_record(c, node, struct_name, fields);
}

DStatus read_record(Ctx& c, const doc::Node& node, std::string_view struct_name,
                    std::initializer_list<Field> fields) {
  // The span borrows the list's array, which outlives this call, and must not be kept after it.
  return read_record(c, node, struct_name, std::span<const Field>(fields.begin(), fields.size()));
}

DStatus read_record_or_array(Ctx& c, const doc::Node& node, std::string_view struct_name,
                             std::initializer_list<Field> fields, size_t min_elements) {
  return read_record_or_array(c, node, struct_name, std::span<const Field>(fields.begin(), fields.size()),
                              min_elements);
}

// In YAML the kind a scalar resolved to does not matter: 1.10 comes back as written, not as the
// number 1.1.
DResult<std::string> read_string(Ctx& c, const doc::Node& n) {
  if (c.yaml() ? n.is_scalar() : n.kind == doc::Kind::String) return n.text;
  return std::unexpected(c.invalid_type(n, "a string"));
}

// Null is tested before read_string sees the node, so a plain ~ gives no value instead of a text.
DResult<std::optional<std::string>> read_opt_string(Ctx& c, const doc::Node& n) {
  return read_opt<std::string>(c, n, read_string);
}

DResult<bool> read_bool(Ctx& c, const doc::Node& n) {
  if (n.kind == doc::Kind::Bool) return n.b;
  return std::unexpected(c.invalid_type(n, "a boolean"));
}

DResult<std::optional<bool>> read_opt_bool(Ctx& c, const doc::Node& n) {
  return read_opt<bool>(c, n, read_bool);
}

// The error depends on the kind: -1 is an Int and fails as a bad value, while 2.5 or a quoted 5
// fails as a bad type.
DResult<uint64_t> read_u64(Ctx& c, const doc::Node& n) {
  if (n.kind == doc::Kind::UInt) return n.u;
  if (n.kind == doc::Kind::Int) return std::unexpected(c.invalid_value(n, "u64"));
  return std::unexpected(c.invalid_type(n, "u64"));
}

DResult<std::optional<uint64_t>> read_opt_u64(Ctx& c, const doc::Node& n) {
  return read_opt<uint64_t>(c, n, read_u64);
}

DResult<uint32_t> read_u32(Ctx& c, const doc::Node& n) {
  if (n.kind == doc::Kind::UInt) {
    // The bound is tested before the narrowing cast: 4294967295 passes, and 4294967296 is refused
    // instead of wrapping to 0.
    if (n.u <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(n.u);
    return std::unexpected(c.invalid_value(n, "u32"));
  }
  if (n.kind == doc::Kind::Int) return std::unexpected(c.invalid_value(n, "u32"));
  return std::unexpected(c.invalid_type(n, "u32"));
}

DResult<std::optional<uint32_t>> read_opt_u32(Ctx& c, const doc::Node& n) {
  return read_opt<uint32_t>(c, n, read_u32);
}

// Integers are accepted too, but a large one may be rounded: 9007199254740993 has no exact double.
DResult<double> read_f64(Ctx& c, const doc::Node& n) {
  if (n.is_number()) return n.as_f64();
  return std::unexpected(c.invalid_type(n, "f64"));
}

DResult<std::optional<double>> read_opt_f64(Ctx& c, const doc::Node& n) {
  return read_opt<double>(c, n, read_f64);
}

// The index means something only together with the same table, so reordering names changes what
// callers get: with fast, slow, off, the text off gives 2.
DResult<size_t> read_enum(Ctx& c, const doc::Node& n, std::span<const std::string_view> names,
                          std::string_view enum_name) {
  bool textual = c.yaml() ? n.is_scalar() : n.kind == doc::Kind::String;
  if (!textual) return std::unexpected(c.invalid_type(n, fmt::format("enum {}", enum_name)));
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == n.text) return i;
  return std::unexpected(c.unknown_variant(n, n.text, names));
}

namespace detail {
// An empty plain scalar has no items, so read_list loops zero times and returns an empty list. A
// plain ~ is a null and not empty, and is refused.
bool list_shape(const Ctx& c, const doc::Node& n) {
  return n.kind == doc::Kind::Seq || (c.yaml() && n.is_empty_plain());
}
}  // namespace detail

// Builds a new tree and copies only the member that belongs to the kind, so a number's literal
// text is not carried over. It recurses once per level of nesting, and the first failure drops the
// partial result.
DResult<doc::Node> read_json_value(Ctx& c, const doc::Node& n) {
  doc::Node out;
  out.kind = n.kind;
  out.mark = n.mark;
  switch (n.kind) {
    case doc::Kind::Null: break;
    case doc::Kind::Bool: out.b = n.b; break;
    case doc::Kind::UInt: out.u = n.u; break;
    case doc::Kind::Int: out.i = n.i; break;
    case doc::Kind::Float:
      // JSON has no notation for NaN or the infinities.
      if (std::isfinite(n.f)) out.f = n.f;
      else out.kind = doc::Kind::Null;
      break;
    case doc::Kind::String: out.text = n.text; break;
    case doc::Kind::Seq:
      out.items.reserve(n.items.size());
      for (size_t i = 0; i < n.items.size(); ++i) {
        PathScope scope(c, i);
        out.items.push_back(TRY(read_json_value(c, n.items[i])));
      }
      break;
    case doc::Kind::Map:
      out.entries.reserve(n.entries.size());
      for (const auto& [k, v] : n.entries) {
        if (k.kind != doc::Kind::String) return std::unexpected(c.invalid_type(k, "a string key"));
        // Opened after the key test and closed before the duplicate check below, so errors about a
        // key carry the map's path and only errors inside the value add the key.
        PathScope scope(c, k.text);
        doc::Node key = doc::Node::string(k.text);
        key.mark = k.mark;
        doc::Node value = TRY(read_json_value(c, v));
        out.entries.push_back(doc::MapEntry{std::move(key), std::move(value)});
      }
      // Sorting puts equal keys side by side, so comparing neighbours is enough to find a repeat.
      // The sort must be stable: equal keys then keep document order and the error points at the
      // second occurrence. If several keys repeat, the first in byte order is reported.
      std::stable_sort(out.entries.begin(), out.entries.end(),
                       [](const auto& a, const auto& b) { return a.first.text < b.first.text; });
      for (size_t i = 1; i < out.entries.size(); ++i) {
        const doc::Node& key = out.entries[i].first;
        if (key.text == out.entries[i - 1].first.text)
          return std::unexpected(c.error(key, fmt::format("duplicate key `{}` in object", key.text)));
      }
      break;
  }
  return out;
}

// The caller's context is const and the error is dropped: a context of its
// own carries the path while reading.
std::optional<doc::Node> to_json_value(const Ctx& c, const doc::Node& n) {
  // Only the format is carried over, since the conversion does not look at the positional setting.
  Ctx scratch(c.format());
  auto value = read_json_value(scratch, n);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace zr::serde
