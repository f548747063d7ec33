// File: serde/decode.h
//
// The strict decoder: one set of readers that turns doc::Node trees, from
// YAML or from JSON, into records, with the messages and positions users see
// ("setup[0].name: missing field `name` at line 3 column 5").
//
// A record reader is a function `DResult<T> read_x(Ctx&, const doc::Node&)`
// that calls read_record() with one Field per declared key; value readers
// below read the scalars, lists and enumerations inside. Ctx carries the
// format (the YAML and JSON rules differ in a few places, named on each
// reader) and the path of the value being read.
//
// Example:
//   DResult<SlotConfigRaw> read_slot(Ctx& c, const doc::Node& n) {
//     SlotConfigRaw s;
//     TRY(read_record(c, n, "SlotConfigRaw", {
//       {"key",  [&](const doc::Node& v) -> DStatus { s.key = TRY(read_opt_string(c, v)); return {}; }},
//       {"name", [&](const doc::Node& v) -> DStatus { s.name = TRY(read_string(c, v)); return {}; }, true},
//     }));
//     return s;
//   }
//
// Rules every reader follows:
// - entries are read in document order; the first failure ends the read;
// - a declared key met twice fails with "duplicate field `{}`" at its second
//   occurrence; undeclared keys are skipped with their whole value;
// - after the last entry, the first required key (in declaration order)
//   that was not met fails with "missing field `{}`";
// - YAML: any scalar read as text is its literal text; an empty plain scalar
//   reads as an empty record or an empty list where one is expected;
//   null is a plain "", "~", "null", "Null" or "NULL";
// - JSON: kinds are strict (a text is a JSON string, a list an array).
//
// Measured results may also carry records in a positional form, an array of
// the fields in declaration order: read_record_or_array() reads either form,
// and a PositionalRecords scope makes every read_record() beneath it do so.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/function_ref.h"
#include "core/result.h"
#include "doc/node.h"

namespace zr::serde {

// DecodeError
//
// A reader's failure: what went wrong, where in the document (path), and
// at which position when known. to_string() gives the user's text:
// "{path}: {message} at line {} column {}", the path part left out at the
// top level and the position part when unknown.
struct DecodeError {
  std::string message;
  std::string path;
  doc::Mark mark;
  std::string to_string() const;
};

template <class T>
using DResult = std::expected<T, DecodeError>;
using DStatus = std::expected<void, DecodeError>;

// Ctx
//
// The decoding context of one document: its format and the path of the
// value being read. Owned by the caller for one read; not thread-safe.
class Ctx {
 public:
  explicit Ctx(doc::Format format) : format_(format) {}

  doc::Format format() const { return format_; }
  bool yaml() const { return format_ == doc::Format::Yaml; }
  bool json() const { return format_ == doc::Format::Json; }

  // Whether read_record() also takes the positional array form; set for a
  // stretch of reading by PositionalRecords. Off in a new context.
  bool positional_records() const { return positional_records_; }
  void set_positional_records(bool on) { positional_records_ = on; }

  // Path segments; PathScope pushes one for its lifetime.
  void push_key(std::string_view key) { path_.push_back({key, SIZE_MAX}); }
  void push_index(size_t index) { path_.push_back({{}, index}); }
  void pop() { path_.pop_back(); }
  std::string path() const;

  // Errors located at `at` with the current path.
  DecodeError error(const doc::Node& at, std::string message) const;
  DecodeError invalid_type(const doc::Node& at, std::string_view expected) const;
  DecodeError invalid_value(const doc::Node& at, std::string_view expected) const;
  DecodeError missing_field(const doc::Node& record, std::string_view field) const;
  DecodeError duplicate_field(const doc::Node& key, std::string_view field) const;
  DecodeError unknown_variant(const doc::Node& at, std::string_view variant,
                              std::span<const std::string_view> expected) const;
  DecodeError untagged(const doc::Node& at, std::string_view type_name) const;

 private:
  struct Segment {
    std::string_view key;
    size_t index;  // SIZE_MAX for a key segment
  };
  doc::Format format_;
  bool positional_records_ = false;
  std::vector<Segment> path_;
};

// PathScope
//
// Pushes a key or an index on the context's path for its lifetime.
class PathScope {
 public:
  PathScope(Ctx& c, std::string_view key) : c_(c) { c_.push_key(key); }
  PathScope(Ctx& c, size_t index) : c_(c) { c_.push_index(index); }
  ~PathScope() { c_.pop(); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

 private:
  Ctx& c_;
};

// PositionalRecords
//
// Turns the context's positional records on for its lifetime and then
// restores what was there before.
class PositionalRecords {
 public:
  explicit PositionalRecords(Ctx& c) : c_(c), before_(c.positional_records()) { c_.set_positional_records(true); }
  ~PositionalRecords() { c_.set_positional_records(before_); }
  PositionalRecords(const PositionalRecords&) = delete;
  PositionalRecords& operator=(const PositionalRecords&) = delete;

 private:
  Ctx& c_;
  bool before_;
};

// Field
//
// One declared key of a record: its name, the reader of its value (called
// with the key already on the path) and whether the record requires it.
struct Field {
  std::string_view name;
  FunctionRef<DStatus(const doc::Node&)> read;
  bool required = false;
};

// read_record()
//
// Reads `node` as the record `struct_name` by the rules in the file comment.
// Anything but a mapping (in YAML: or an empty plain scalar) fails with
// "invalid type: {}, expected struct {struct_name}". With positional records
// on, a sequence is read as by read_record_or_array(), the fields up to the
// last required one being the ones the array must hold.
DStatus read_record(Ctx& c, const doc::Node& node, std::string_view struct_name,
                    std::initializer_list<Field> fields);

// read_record_or_array()
//
// Reads `node` as the record `struct_name`: a mapping by read_record()'s
// rules, or a sequence of the fields in the order given, each read with its
// name on the path. The first `min_elements` fields must be present in the
// array form; optional ones may be left off at the end. A shorter array
// fails with "invalid length {n}, expected struct {struct_name} with {N}
// elements", a longer one with "trailing characters" at the first extra
// element.
DStatus read_record_or_array(Ctx& c, const doc::Node& node, std::string_view struct_name,
                             std::initializer_list<Field> fields, size_t min_elements);

// The same over a list of fields held elsewhere (the field tables of
// serde/fields.h).
DStatus read_record(Ctx& c, const doc::Node& node, std::string_view struct_name, std::span<const Field> fields);
DStatus read_record_or_array(Ctx& c, const doc::Node& node, std::string_view struct_name,
                             std::span<const Field> fields, size_t min_elements);

// is_null()
//
// True for a null value: YAML plain null forms, JSON null. Optional readers
// treat it as absent.
bool is_null(const Ctx& c, const doc::Node& node);

// Text. YAML: the literal text of any scalar; JSON: a string.
// Expected kind in errors: "a string".
DResult<std::string> read_string(Ctx& c, const doc::Node& node);
DResult<std::optional<std::string>> read_opt_string(Ctx& c, const doc::Node& node);

// Booleans: YAML plain true/false forms, JSON true/false. "a boolean".
DResult<bool> read_bool(Ctx& c, const doc::Node& node);
DResult<std::optional<bool>> read_opt_bool(Ctx& c, const doc::Node& node);

// Unsigned integers: a non-negative integer in range ("u64", "u32").
// A negative integer: "invalid value: integer `-1`, expected u64".
DResult<uint64_t> read_u64(Ctx& c, const doc::Node& node);
DResult<std::optional<uint64_t>> read_opt_u64(Ctx& c, const doc::Node& node);
DResult<uint32_t> read_u32(Ctx& c, const doc::Node& node);
DResult<std::optional<uint32_t>> read_opt_u32(Ctx& c, const doc::Node& node);

// Floats: any number, converted to the nearest double ("f64"). YAML .inf
// and .nan forms are numbers.
DResult<double> read_f64(Ctx& c, const doc::Node& node);
DResult<std::optional<double>> read_opt_f64(Ctx& c, const doc::Node& node);

// read_enum()
//
// An enumeration by its written names, exact and with case; returns the
// index into `names`. YAML: the literal text of any scalar is the name;
// JSON: a string. Other names fail with "unknown variant `{}`, expected {}".
DResult<size_t> read_enum(Ctx& c, const doc::Node& node, std::span<const std::string_view> names,
                          std::string_view enum_name);

// read_list()
//
// A list: each element read by `elem` with its index on the path. YAML: a
// sequence, or an empty plain scalar for the empty list; JSON: an array.
// Anything else: "invalid type: {}, expected a sequence".
template <class T, class F>
DResult<std::vector<T>> read_list(Ctx& c, const doc::Node& node, F&& elem);

// read_opt_list(): null is absent, anything else as read_list.
template <class T, class F>
DResult<std::optional<std::vector<T>>> read_opt_list(Ctx& c, const doc::Node& node, F&& elem);

// read_opt(): null is absent, anything else read by `read`
// (`DResult<T>(Ctx&, const doc::Node&)`).
template <class T, class F>
DResult<std::optional<T>> read_opt(Ctx& c, const doc::Node& node, F&& read);

// read_json_value()
//
// The node as a JSON value: YAML plain scalars take their resolved kind and
// every other scalar is a String; numbers keep their kind; non-finite
// floats become null; a map's keys must be texts (YAML: quoted, or plain
// resolving to a String) and are sorted in ascending byte order, at every
// depth. A key that is not a text fails with "invalid type: {}, expected a
// string key", a key given twice in one map with "duplicate key `{}` in
// object", both at the key and with the path of its map.
DResult<doc::Node> read_json_value(Ctx& c, const doc::Node& node);

// to_json_value()
//
// read_json_value() without the error: nothing when the node has no JSON
// form, for callers of untagged values that report their own error then.
std::optional<doc::Node> to_json_value(const Ctx& c, const doc::Node& node);

// debug_quoted()
//
// `text` in double quotes with quotes, backslashes and control characters
// escaped by a backslash ("a\"b", "\n", "\u{1b}"), as messages quote texts.
std::string debug_quoted(std::string_view text);

// describe_unexpected()
//
// The "unexpected" part of an invalid-type message for `node`: "unit value"
// (YAML null) or "null" (JSON), "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"abc\"", "sequence", "map".
std::string describe_unexpected(const Ctx& c, const doc::Node& node);

// ---------------------------------------------------------------------------

namespace detail {
bool list_shape(const Ctx& c, const doc::Node& node);
}

template <class T, class F>
DResult<std::vector<T>> read_list(Ctx& c, const doc::Node& node, F&& elem) {
  if (!detail::list_shape(c, node)) return std::unexpected(c.invalid_type(node, "a sequence"));
  std::vector<T> out;
  out.reserve(node.items.size());
  for (size_t i = 0; i < node.items.size(); ++i) {
    PathScope scope(c, i);
    out.push_back(TRY(elem(c, node.items[i])));
  }
  return out;
}

template <class T, class F>
DResult<std::optional<std::vector<T>>> read_opt_list(Ctx& c, const doc::Node& node, F&& elem) {
  if (is_null(c, node)) return std::optional<std::vector<T>>{};
  return std::optional<std::vector<T>>(TRY(read_list<T>(c, node, std::forward<F>(elem))));
}

template <class T, class F>
DResult<std::optional<T>> read_opt(Ctx& c, const doc::Node& node, F&& read) {
  if (is_null(c, node)) return std::optional<T>{};
  return std::optional<T>(TRY(read(c, node)));
}

}  // namespace zr::serde
