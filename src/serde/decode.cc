#include "serde/decode.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace zr::serde {
namespace {

std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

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

DecodeError Ctx::invalid_value(const doc::Node& at, std::string_view expected) const {
  return error(at, fmt::format("invalid value: {}, expected {}", describe_unexpected(*this, at), expected));
}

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

DStatus read_record(Ctx& c, const doc::Node& node, std::string_view struct_name,
                    std::initializer_list<Field> fields) {
  static const doc::Node kEmpty = [] {
    doc::Node n = doc::Node::map();
    return n;
  }();
  const doc::Node* map = &node;
  if (node.kind != doc::Kind::Map) {
    if (c.yaml() && node.is_empty_plain()) {
      map = &kEmpty;
    } else {
      return std::unexpected(c.invalid_type(node, fmt::format("struct {}", struct_name)));
    }
  }
  uint64_t seen = 0;
  for (const auto& [key, value] : map->entries) {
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
    uint64_t bit = idx < 64 ? (uint64_t{1} << idx) : 0;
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

DResult<std::string> read_string(Ctx& c, const doc::Node& n) {
  if (c.yaml() ? n.is_scalar() : n.kind == doc::Kind::String) return n.text;
  return std::unexpected(c.invalid_type(n, "a string"));
}

DResult<std::optional<std::string>> read_opt_string(Ctx& c, const doc::Node& n) {
  if (is_null(c, n)) return std::optional<std::string>{};
  return std::optional<std::string>(TRY(read_string(c, n)));
}

DResult<bool> read_bool(Ctx& c, const doc::Node& n) {
  if (n.kind == doc::Kind::Bool) return n.b;
  return std::unexpected(c.invalid_type(n, "a boolean"));
}

DResult<std::optional<bool>> read_opt_bool(Ctx& c, const doc::Node& n) {
  if (is_null(c, n)) return std::optional<bool>{};
  return std::optional<bool>(TRY(read_bool(c, n)));
}

DResult<uint64_t> read_u64(Ctx& c, const doc::Node& n) {
  if (n.kind == doc::Kind::UInt) return n.u;
  if (n.kind == doc::Kind::Int) return std::unexpected(c.invalid_value(n, "u64"));
  return std::unexpected(c.invalid_type(n, "u64"));
}

DResult<std::optional<uint64_t>> read_opt_u64(Ctx& c, const doc::Node& n) {
  if (is_null(c, n)) return std::optional<uint64_t>{};
  return std::optional<uint64_t>(TRY(read_u64(c, n)));
}

DResult<uint32_t> read_u32(Ctx& c, const doc::Node& n) {
  if (n.kind == doc::Kind::UInt) {
    if (n.u <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(n.u);
    return std::unexpected(c.invalid_value(n, "u32"));
  }
  if (n.kind == doc::Kind::Int) return std::unexpected(c.invalid_value(n, "u32"));
  return std::unexpected(c.invalid_type(n, "u32"));
}

DResult<std::optional<uint32_t>> read_opt_u32(Ctx& c, const doc::Node& n) {
  if (is_null(c, n)) return std::optional<uint32_t>{};
  return std::optional<uint32_t>(TRY(read_u32(c, n)));
}

DResult<double> read_f64(Ctx& c, const doc::Node& n) {
  if (n.is_number()) return n.as_f64();
  return std::unexpected(c.invalid_type(n, "f64"));
}

DResult<std::optional<double>> read_opt_f64(Ctx& c, const doc::Node& n) {
  if (is_null(c, n)) return std::optional<double>{};
  return std::optional<double>(TRY(read_f64(c, n)));
}

DResult<size_t> read_enum(Ctx& c, const doc::Node& n, std::span<const std::string_view> names,
                          std::string_view enum_name) {
  bool textual = c.yaml() ? n.is_scalar() : n.kind == doc::Kind::String;
  if (!textual) return std::unexpected(c.invalid_type(n, fmt::format("enum {}", enum_name)));
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == n.text) return i;
  return std::unexpected(c.unknown_variant(n, n.text, names));
}

namespace detail {
bool list_shape(const Ctx& c, const doc::Node& n) {
  return n.kind == doc::Kind::Seq || (c.yaml() && n.is_empty_plain());
}
}  // namespace detail

std::optional<doc::Node> to_json_value(const Ctx& c, const doc::Node& n) {
  doc::Node out;
  out.kind = n.kind;
  out.mark = n.mark;
  switch (n.kind) {
    case doc::Kind::Null: break;
    case doc::Kind::Bool: out.b = n.b; break;
    case doc::Kind::UInt: out.u = n.u; break;
    case doc::Kind::Int: out.i = n.i; break;
    case doc::Kind::Float:
      if (std::isfinite(n.f)) out.f = n.f;
      else out.kind = doc::Kind::Null;
      break;
    case doc::Kind::String: out.text = n.text; break;
    case doc::Kind::Seq:
      out.items.reserve(n.items.size());
      for (const auto& item : n.items) {
        auto v = to_json_value(c, item);
        if (!v) return std::nullopt;
        out.items.push_back(std::move(*v));
      }
      break;
    case doc::Kind::Map: {
      out.entries.reserve(n.entries.size());
      for (const auto& [k, v] : n.entries) {
        if (k.kind != doc::Kind::String) return std::nullopt;
        auto value = to_json_value(c, v);
        if (!value) return std::nullopt;
        doc::Node key = doc::Node::string(k.text);
        key.mark = k.mark;
        out.entries.emplace_back(std::move(key), std::move(*value));
      }
      std::stable_sort(out.entries.begin(), out.entries.end(),
                       [](const auto& a, const auto& b) { return a.first.text < b.first.text; });
      for (size_t i = 1; i < out.entries.size(); ++i)
        if (out.entries[i].first.text == out.entries[i - 1].first.text) return std::nullopt;
      break;
    }
  }
  return out;
}

}  // namespace zr::serde
