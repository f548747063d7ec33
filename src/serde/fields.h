// File: serde/fields.h
//
// Field tables: one ordered list of a record's fields, from which the record
// is read (YAML and JSON trees, by serde/decode.h's rules), written (to
// doc::JsonWriter or to any writer with the same calls, such as the tree
// writer of serde/tree_writer.h), described for the front-end
// contract (contract/describe.h) and checked (the field rules of
// procedure/schema/field_rules.h). The list keeps declaration order, so
// error texts, written key order and exported shapes follow it.
//
// A field names its key, the member it binds and a policy: how one value of
// the member's type is read, written and described. The member's own type
// says whether the key may be absent: an std::optional member reads null as
// absent and is written only when set (or as null when the field is
// `nullable()`); any other member is always written and keeps its default
// when the key is absent unless the field is `required()`. A policy is any
// type with
//   static DResult<V> read(Ctx&, const doc::Node&);
//   template <class W> static void write(W&, const V&);
//   static contract::Datatype describe(contract::TypeCollection&);
// and `using value_type = V`, and optionally `read_opt` (its own reading of
// an optional member) and `written(const V&)` (false leaves the key out). A
// record that is only written needs no `read`. This file holds the common
// ones; a record's special case (a key left out when empty, a tagged value)
// is a policy of its own beside its list.
//
// Example:
//   template <class R>
//   constexpr auto kSlotFields = std::tuple{
//       serde::field("key", &R::key, serde::text),
//       serde::field("name", &R::name, serde::text).required().len(1, 100),
//   };
//   SlotConfig s = TRY(serde::read_as<SlotConfig>(c, node, "SlotConfig", kSlotFields<SlotConfig>));
//   serde::write_fields(w, s, kSlotFields<SlotConfig>);   // {"key":...,"name":...}
//   ZR_DESCRIBE(SlotConfig, ..., return record(serde::describe_fields(c, kSlotFields<SlotConfig>));)
//
// Tables are constants; every function here is pure and safe on any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "contract/type_registry.h"
#include "doc/json.h"
#include "serde/decode.h"
#include "serde/tree_writer.h"

namespace zr::serde {

namespace detail {
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
}  // namespace detail

// FieldRule
//
// The length rule of a text (in Unicode scalar values) or a list (in
// entries), the range of a number, whether the text must be a Python
// identifier, and whether each nested record's (or list entry's) own
// validate() is part of the record's.
struct FieldRule {
  std::optional<uint64_t> min_length;
  std::optional<uint64_t> max_length;
  bool identifier = false;
  bool nested = false;
  // The range of an unsigned number, both ends included.
  std::optional<uint64_t> min_value;
  std::optional<uint64_t> max_value;
};

// FieldSpec
//
// One entry of a table: built by field() and refined by the calls below,
// each returning the changed entry.
template <class R, class M, class P>
struct FieldSpec {
  using record_type = R;
  using member_type = M;
  using policy_type = P;

  std::string_view key;
  M R::*member;
  bool is_required = false;
  bool is_nullable = false;
  FieldRule rule{};
  std::optional<bool> exported_present{};  // overrides what the presence says
  std::array<std::string_view, 4> doc_lines{};
  size_t doc_count = 0;
  M (*shown)(const R&) = nullptr;

  // The key must be present when read; described as always present.
  constexpr FieldSpec required() const { return required_if(true); }
  // Required in one of the shapes a shared table serves (the model that
  // always holds the key, not the file shape that may leave it out).
  constexpr FieldSpec required_if(bool on) const { FieldSpec f = *this; f.is_required = on; return f; }
  // An optional member that is written as null when unset.
  constexpr FieldSpec nullable() const { FieldSpec f = *this; f.is_nullable = true; return f; }
  constexpr FieldSpec len(std::optional<uint64_t> min, std::optional<uint64_t> max) const {
    FieldSpec f = *this;
    f.rule.min_length = min;
    f.rule.max_length = max;
    return f;
  }
  constexpr FieldSpec max_len(uint64_t max) const { return len(std::nullopt, max); }
  constexpr FieldSpec range(uint64_t min, uint64_t max) const {
    FieldSpec f = *this;
    f.rule.min_value = min;
    f.rule.max_value = max;
    return f;
  }
  constexpr FieldSpec identifier() const { FieldSpec f = *this; f.rule.identifier = true; return f; }
  constexpr FieldSpec nested() const { FieldSpec f = *this; f.rule.nested = true; return f; }
  // Exported as a key that may be absent although always written (the front
  // end may leave it out when it sends the record).
  constexpr FieldSpec exported_optional() const { FieldSpec f = *this; f.exported_present = false; return f; }
  // Exported as a key always present although the writers leave it out
  // when unset (the contract's word, kept as it stands).
  constexpr FieldSpec exported_required() const { FieldSpec f = *this; f.exported_present = true; return f; }
  // Documentation lines of the exported field, at most four.
  template <class... L>
    requires(sizeof...(L) <= 4)
  constexpr FieldSpec doc(L... lines) const {
    FieldSpec f = *this;
    f.doc_lines = {std::string_view(lines)...};
    f.doc_count = sizeof...(L);
    return f;
  }

  // What the writers write in place of the member: a value the record
  // derives from its members (a key derived from a label).
  constexpr FieldSpec written_as(M (*derive)(const R&)) const {
    FieldSpec f = *this;
    f.shown = derive;
    return f;
  }

  const M& get(const R& r) const { return r.*member; }
  M& get(R& r) const { return r.*member; }
};

template <class R, class M, class P>
constexpr FieldSpec<R, M, P> field(std::string_view key, M R::*member, P) {
  return FieldSpec<R, M, P>{key, member};
}

// ---------------------------------------------------------------------------
// Policies

namespace detail {
// One plain value into either writer.
template <class W>
void put_value(W& w, std::string_view v) { w.string(v); }
template <class W>
void put_value(W& w, bool v) { w.boolean(v); }
template <class W>
void put_value(W& w, uint64_t v) { w.u64(v); }
template <class W>
void put_value(W& w, double v) { w.f64(v); }
}  // namespace detail

// ScalarPolicy: a plain value read by `Read` and exported as `Describe()`.
template <class V, DResult<V> (*Read)(Ctx&, const doc::Node&), contract::Datatype (*Describe)()>
struct ScalarPolicy {
  using value_type = V;
  static DResult<V> read(Ctx& c, const doc::Node& n) { return Read(c, n); }
  template <class W, class T>
  static void write(W& w, const T& v) {
    if constexpr (std::is_same_v<V, uint32_t>) detail::put_value(w, uint64_t{v});
    else detail::put_value(w, v);
  }
  static contract::Datatype describe(contract::TypeCollection&) { return Describe(); }
};

using TextPolicy = ScalarPolicy<std::string, read_string, contract::text>;
using BoolPolicy = ScalarPolicy<bool, read_bool, contract::boolean>;
using U32Policy = ScalarPolicy<uint32_t, read_u32, contract::u32>;
using U64Policy = ScalarPolicy<uint64_t, read_u64, contract::u64>;
using F64Policy = ScalarPolicy<double, read_f64, contract::f64>;

// ReferencePolicy: what an enumeration's and a nested record's policies
// share: the value read by `Read` (none for a value that is only written)
// and exported as a reference to its own definition.
// `Read` is a reader function or nullptr, told apart by type: a function's
// address compared with null is not a constant expression where null-pointer
// checks are kept (the sanitizer build).
template <class V, auto Read>
struct ReferencePolicy {
  using value_type = V;
  static DResult<V> read(Ctx& c, const doc::Node& n)
    requires(!std::is_null_pointer_v<decltype(Read)>)
  {
    return Read(c, n);
  }
  static contract::Datatype describe(contract::TypeCollection& c) { return c.reference<V>(); }
};

// EnumPolicy: an enumeration read by `Read`, written by its to_string()
// (found by argument-dependent lookup).
template <class E, auto Read = nullptr>
struct EnumPolicy : ReferencePolicy<E, Read> {
  template <class W>
  static void write(W& w, E v) { w.string(to_string(v)); }
};

// put_nested(): a nested record through its own writers: write_json() into
// a JSON text writer, else the tree of the writer's format (to_yaml_node()
// where the record has one and the writer builds YAML, to_json() otherwise;
// a file shape without a JSON form writes its YAML tree).
template <class W, class T>
void put_nested(W& w, const T& v) {
  if constexpr (std::is_same_v<W, doc::JsonWriter>) {
    if constexpr (requires { v.write_json(w); }) v.write_json(w);
    else w.node(v.to_json());
  } else {
    if constexpr (!requires { v.to_json(); }) {
      w.node(v.to_yaml_node());
    } else if constexpr (requires { v.to_yaml_node(); }) {
      w.node(w.json() ? v.to_json() : v.to_yaml_node());
    } else {
      w.node(v.to_json());
    }
  }
}

// The reader a record declares (T::read), if any.
template <class T>
constexpr auto reader_of() {
  if constexpr (requires { static_cast<DResult<T> (*)(Ctx&, const doc::Node&)>(&T::read); })
    return static_cast<DResult<T> (*)(Ctx&, const doc::Node&)>(&T::read);
  else
    return nullptr;
}

// RecordPolicy: a nested record read by `Read` (T::read by default; a
// record that is only written has none), written by put_nested().
template <class T, auto Read = reader_of<T>()>
struct RecordPolicy : ReferencePolicy<T, Read> {
  template <class W>
  static void write(W& w, const T& v) { put_nested(w, v); }
};

// ListPolicy: a list of the element policy's values (serde::read_list).
template <class P>
struct ListPolicy {
  using element = typename P::value_type;
  using value_type = std::vector<element>;
  static DResult<std::vector<element>> read(Ctx& c, const doc::Node& n) { return read_list<element>(c, n, P::read); }
  // Any range of elements (a vector, or a span of borrowed ones).
  template <class W, class L>
  static void write(W& w, const L& v) {
    w.begin_array();
    for (const auto& item : v) P::write(w, item);
    w.end_array();
  }
  static contract::Datatype describe(contract::TypeCollection& c) { return contract::list(P::describe(c)); }
};

// MapPolicy: a map from texts to the element policy's values, written as
// one object in the map's order; only written.
template <class P>
struct MapPolicy {
  using element = typename P::value_type;
  template <class W, class M>
  static void write(W& w, const M& map) {
    w.begin_object();
    for (const auto& [k, v] : map) {
      w.key(k);
      P::write(w, v);
    }
    w.end_object();
  }
  static contract::Datatype describe(contract::TypeCollection& c) { return contract::map(P::describe(c)); }
};

// JsonValuePolicy: a JSON value the record holds as a tree, written as it
// stands and exported as a field of any type (contract::untyped); only
// written.
struct JsonValuePolicy {
  using value_type = doc::Node;
  static constexpr bool untyped = true;
  template <class W>
  static void write(W& w, const doc::Node& v) { w.node(v); }
};

// OmitEmpty: the policy's values, with the key left out when the value is
// empty (a text or a list).
template <class P>
struct OmitEmpty : P {
  template <class V>
  static bool written(const V& v) { return !v.empty(); }
};

inline constexpr TextPolicy text{};
inline constexpr BoolPolicy boolean{};
inline constexpr U32Policy u32{};
inline constexpr U64Policy u64{};
inline constexpr F64Policy f64{};
inline constexpr JsonValuePolicy json_value{};
template <class E, auto Read = nullptr>
inline constexpr EnumPolicy<E, Read> enumeration{};
template <class T, auto Read = reader_of<T>()>
inline constexpr RecordPolicy<T, Read> record{};
template <class P>
constexpr ListPolicy<P> list_of(P) { return {}; }
template <class P>
constexpr OmitEmpty<P> omit_empty(P) { return {}; }
template <class P>
constexpr MapPolicy<P> map_of(P) { return {}; }

// ---------------------------------------------------------------------------
// Operations over a table (a std::tuple of FieldSpec)

namespace detail {

template <class F, class R>
DStatus read_member(Ctx& c, const doc::Node& v, const F& f, R& r) {
  using M = typename F::member_type;
  using P = typename F::policy_type;
  if constexpr (is_optional<M>::value) {
    if constexpr (requires { P::read_opt(c, v); }) f.get(r) = TRY(P::read_opt(c, v));
    else f.get(r) = TRY(read_opt<typename M::value_type>(c, v, P::read));
  } else {
    f.get(r) = TRY(P::read(c, v));
  }
  return {};
}

template <class P, class V>
bool written(const V& v) {
  if constexpr (requires { P::written(v); }) return P::written(v);
  else return true;
}

template <class W, class F, class M>
void emit_value(W& w, const F& f, const M& v) {
  using P = typename F::policy_type;
  if constexpr (is_optional<M>::value) {
    if (!v) {
      if (f.is_nullable) {
        w.key(f.key);
        w.null();
      }
      return;
    }
    if (!written<P>(*v)) return;
    w.key(f.key);
    P::write(w, *v);
  } else {
    if (!written<P>(v)) return;
    w.key(f.key);
    P::write(w, v);
  }
}

template <class W, class F, class R>
void emit_member(W& w, const F& f, const R& r) {
  if (f.shown) emit_value(w, f, f.shown(r));
  else emit_value(w, f, f.get(r));
}

template <class F>
contract::Field describe_member(contract::TypeCollection& c, const F& f) {
  using M = typename F::member_type;
  using P = typename F::policy_type;
  if constexpr (requires { P::untyped; }) {
    return contract::untyped(std::string(f.key));
  } else {
    contract::Datatype type = P::describe(c);
    std::vector<std::string> doc(f.doc_lines.begin(), f.doc_lines.begin() + f.doc_count);
    std::string key(f.key);
    if constexpr (is_optional<M>::value) type = contract::optional(std::move(type));
    bool present = f.exported_present.value_or(f.is_required || (is_optional<M>::value && f.is_nullable));
    if (present) return contract::req(std::move(key), std::move(type), std::move(doc));
    return contract::opt(std::move(key), std::move(type), std::move(doc));
  }
}

template <class R, class Table, size_t... I>
DStatus read_table(Ctx& c, const doc::Node& n, std::string_view name, R& r, const Table& t,
                   std::optional<size_t> array_min, std::index_sequence<I...>) {
  auto readers = std::make_tuple([&c, &r, &t](const doc::Node& v) -> DStatus {
    return read_member(c, v, std::get<I>(t), r);
  }...);
  const std::array<Field, sizeof...(I)> fields{
      Field{std::get<I>(t).key, std::get<I>(readers), std::get<I>(t).is_required}...};
  if (array_min) return read_record_or_array(c, n, name, fields, *array_min);
  return read_record(c, n, name, fields);
}

template <class Table>
constexpr size_t required_prefix(const Table& t) {
  size_t count = 0, idx = 0;
  std::apply([&](const auto&... f) { ((++idx, count = f.is_required ? idx : count), ...); }, t);
  return count;
}

}  // namespace detail

// read_fields()
//
// Reads `node` into `r` as the record `name` with read_record(): one key per
// entry of the table, required ones as marked. Members of keys that are
// absent keep what `r` holds.
template <class R, class Table>
DStatus read_fields(Ctx& c, const doc::Node& node, std::string_view name, R& r, const Table& table) {
  return detail::read_table(c, node, name, r, table, std::nullopt,
                            std::make_index_sequence<std::tuple_size_v<Table>>{});
}

// read_as(): a new R read by read_fields().
template <class R, class Table>
DResult<R> read_as(Ctx& c, const doc::Node& node, std::string_view name, const Table& table) {
  R r;
  TRY(read_fields(c, node, name, r, table));
  return r;
}

// read_fields_or_array(): the same with read_record_or_array(); the array
// must hold the entries up to the last required one, or `min_elements`.
template <class R, class Table>
DStatus read_fields_or_array(Ctx& c, const doc::Node& node, std::string_view name, R& r, const Table& table,
                             std::optional<size_t> min_elements = std::nullopt) {
  return detail::read_table(c, node, name, r, table, min_elements.value_or(detail::required_prefix(table)),
                            std::make_index_sequence<std::tuple_size_v<Table>>{});
}

// emit_fields(): the keys and values of `r` into an open object of `w`, in
// table order, by each member's presence.
template <class W, class R, class Table>
void emit_fields(W& w, const R& r, const Table& table) {
  std::apply([&](const auto&... f) { (detail::emit_member(w, f, r), ...); }, table);
}

// write_fields(): `r` as one object.
template <class W, class R, class Table>
void write_fields(W& w, const R& r, const Table& table) {
  w.begin_object();
  emit_fields(w, r, table);
  w.end_object();
}

// describe_fields()
//
// The exported fields in table order, each referenced type registered in
// that order: required ones always present (nullable when the member is
// optional), `nullable()` ones always present and nullable, other optional
// members may be absent and nullable, other plain members may be absent.
template <class Table>
std::vector<contract::Field> describe_fields(contract::TypeCollection& c, const Table& table) {
  std::vector<contract::Field> out;
  out.reserve(std::tuple_size_v<Table>);
  std::apply([&](const auto&... f) { (out.push_back(detail::describe_member(c, f)), ...); }, table);
  return out;
}

// to_tree(): `r` as one object in a tree of `format` (see TreeWriter).
template <class R, class Table>
doc::Node to_tree(const R& r, const Table& table, doc::Format format) {
  TreeWriter w(format);
  write_fields(w, r, table);
  return std::move(w).take();
}

// for_each_field(): `fn(spec, value)` for each entry, in table order; for
// rule checks kept beside the records they check.
template <class R, class Table, class Fn>
void for_each_field(const R& r, const Table& table, Fn&& fn) {
  std::apply([&](const auto&... f) { (fn(f, f.get(r)), ...); }, table);
}

namespace detail {

// The conversion of one member between a file shape and its model, where
// the two types differ: the model's `from(file shape)`, the file shape's
// `to_yaml()` of the model, element by element in lists and within set
// optionals. False where there is none (the caller's).
template <class A, class B>
constexpr bool convertible() {
  if constexpr (std::is_same_v<A, B>) return true;
  else if constexpr (requires(A a) { B::from(std::move(a)); }) return true;
  else if constexpr (requires(const A& a) { { a.to_yaml() } -> std::same_as<B>; }) return true;
  else if constexpr (is_vector<A>::value && is_vector<B>::value)
    return convertible<typename A::value_type, typename B::value_type>();
  else if constexpr (is_optional<A>::value && is_optional<B>::value)
    return convertible<typename A::value_type, typename B::value_type>();
  else return false;
}

// `from` as a B: moved from where `A` is not const, copied where it is.
template <class B, class A>
B convert(A&& from) {
  using V = std::remove_cvref_t<A>;
  if constexpr (std::is_same_v<V, B>) {
    return std::move(from);
  } else if constexpr (requires { B::from(std::move(from)); }) {
    return B::from(std::move(from));
  } else if constexpr (requires { { from.to_yaml() } -> std::same_as<B>; }) {
    return from.to_yaml();
  } else if constexpr (is_vector<V>::value) {
    B out;
    out.reserve(from.size());
    for (auto& item : from) out.push_back(convert<typename B::value_type>(std::move(item)));
    return out;
  } else {
    if (!from) return std::nullopt;
    return convert<typename B::value_type>(std::move(*from));
  }
}

}  // namespace detail

// move_fields()
//
// Moves each member of `from` (copies it, where `from` is an lvalue) into
// `to` where the two tables' entries at the same position bind members of
// one type, and converts it where they bind a record's file shape and
// model, or lists or optionals of them (see detail::convertible); other
// entries (a key optional in one shape and set in the other) are the
// caller's.
template <class A, class B, class TA, class TB>
void move_fields(A&& from, B& to, const TA& from_table, const TB& to_table) {
  static_assert(std::tuple_size_v<TA> == std::tuple_size_v<TB>);
  [&]<size_t... I>(std::index_sequence<I...>) {
    auto one = [&](const auto& fa, const auto& fb) {
      using MA = typename std::remove_cvref_t<decltype(fa)>::member_type;
      using MB = typename std::remove_cvref_t<decltype(fb)>::member_type;
      if constexpr (!detail::convertible<MA, MB>()) return;
      else if constexpr (std::is_lvalue_reference_v<A>) fb.get(to) = detail::convert<MB>(std::as_const(fa.get(from)));
      else fb.get(to) = detail::convert<MB>(std::move(fa.get(from)));
    };
    (one(std::get<I>(from_table), std::get<I>(to_table)), ...);
  }(std::make_index_sequence<std::tuple_size_v<TA>>{});
}

}  // namespace zr::serde
