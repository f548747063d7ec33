// File: contract/type_registry.h
//
// The exported type collection of the front-end contract: one named
// definition (exported name, documentation lines, identity, the source line
// where the type is described, shape) per record or enumeration that crosses
// the contract, collected from the command table, the event list and a fixed
// list of explicit registrations (contract/contract.h). The TypeScript
// exporter (contract/typescript.h) turns it into the front end's bindings.
//
// A type describes itself with a TypeDesc: a constant with its module path,
// exported name, documentation and a function that builds its shape,
// referencing the named types its fields use through the same collection.
// The TypeDesc is defined beside the record's JSON writer and found by the
// record's type (described<T>(); contract/describe.h).
// A reference registers a type on first use; a placeholder stored while the
// shape is built ends the walk for a type that refers back to itself.
//
// Datatypes: text, boolean, unsigned integers, floats (all plain numbers in
// TypeScript), null, any JSON value, list, optional (null allowed), map with
// text keys, references by identity, and bytes (a Uint8Array). A field without datatype stays out
// of the exported shape while the payload still carries it.
//
// Thread: built once on one thread; read-only afterwards.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zr::contract {

struct TypeId {
  std::string_view name;  // exported name: the description's literal, never freed
  uint64_t value = 0;  // hash of module path and declared name

  bool operator==(const TypeId&) const = default;
};

struct Datatype {
  enum class Kind { Text, Boolean, U32, U64, F32, F64, Null, Json, List, Optional, Map, Ref, Bytes };
  Kind kind = Kind::Text;
  std::vector<Datatype> inner;  // one element for List, Optional, Map (the value)
  TypeId ref;                   // Ref only

  bool operator==(const Datatype&) const = default;
};

Datatype text();
Datatype boolean();
Datatype u32();
Datatype u64();
Datatype f32();
Datatype f64();
Datatype null();
Datatype json();
Datatype list(Datatype element);
// A file's bytes: a byte array in TypeScript (they travel as binary).
Datatype bytes();
Datatype optional(Datatype value);
Datatype map(Datatype value);

struct Field {
  std::string name;
  std::optional<Datatype> type;  // nullopt: not exported (free-form payload part)
  bool optional = false;         // the key may be absent
  std::vector<std::string> doc;

  bool operator==(const Field&) const = default;
};

struct Variant {
  std::string name;
  std::optional<Datatype> data;  // the member's value (untagged, external)
  std::vector<Field> fields;     // the member's fields (internal tagging)
  bool skipped = false;          // left out of the exported shape
  std::string value;             // the JSON text of a bare variant

  bool operator==(const Variant&) const = default;
};

struct Shape {
  enum class Kind { Record, Enum, Wrapper, Alias };
  enum class Tagging { External, Internal, Untagged };
  Kind kind = Kind::Record;
  std::vector<Field> fields;      // Record
  std::vector<Variant> variants;  // Enum
  Tagging tagging = Tagging::External;
  std::string tag_key;            // Internal
  std::vector<Datatype> target;   // Wrapper, Alias: one element

  bool operator==(const Shape&) const = default;
};

struct NamedDefinition {
  TypeId id;
  std::vector<std::string> doc;
  std::string deprecation;  // always empty
  std::string_view file;    // relative to the source tree; part of the program's own text
  uint32_t line = 0;
  Shape shape;

  bool operator==(const NamedDefinition&) const = default;
};

class TypeCollection;

// FNV-1a of "<module>::<declared name>".
constexpr uint64_t type_hash(std::string_view module, std::string_view declared_name) {
  uint64_t h = 14695981039346656037ull;
  auto mix = [&](std::string_view s) {
    for (char ch : s) {
      h ^= static_cast<unsigned char>(ch);
      h *= 1099511628211ull;
    }
  };
  mix(module);
  mix("::");
  mix(declared_name);
  return h;
}

struct TypeDesc {
  std::string_view module;
  std::string_view declared_name;
  std::string_view exported_name;
  std::vector<std::string> doc;
  std::source_location site;
  Shape (*shape)(TypeCollection&);
  uint64_t value = type_hash(module, declared_name);  // the identity's value
};

TypeId identity(const TypeDesc& desc);

// described<T>()
//
// The description the C++ type T gives of itself: the describe(const T*)
// declared beside T (contract/described.h), found by argument-dependent
// lookup.
template <class T>
const TypeDesc& described() {
  return describe(static_cast<const T*>(nullptr));
}

class TypeCollection {
 public:
  // TypeCollection::reference()
  //
  // Registers `desc` on first use (placeholder first, then the shape, then
  // the definition) and returns a reference datatype to it.
  Datatype reference(const TypeDesc& desc);
  template <class T>
  Datatype reference() {
    return reference(described<T>());
  }

  // TypeCollection::register_type()
  //
  // Computes the definition of `desc` and stores it under its identity. A
  // definition is fixed by the program, so once a complete one is stored a
  // recomputation would store the same again: it is built once, and a
  // second registration keeps it.
  void register_type(const TypeDesc& desc);

  const NamedDefinition* find(uint64_t value) const;
  const NamedDefinition* find_name(std::string_view exported_name) const;
  size_t size() const { return entries_.size(); }
  size_t placeholders() const;

  // Definitions in registration order (order of first use).
  std::vector<const NamedDefinition*> in_order() const;

 private:
  NamedDefinition build(const TypeDesc& desc);

  std::map<uint64_t, std::optional<NamedDefinition>> entries_;
  std::vector<uint64_t> order_;
};

// MovedList<T>{a, b, c}: the elements moved into a vector in the order
// written. A braced list is evaluated left to right, so the named types the
// elements reference are registered in that order; a std::initializer_list
// would copy every element instead.
template <class T>
struct MovedList {
  std::vector<T> items;

  MovedList(std::vector<T> v) : items(std::move(v)) {}
  template <class... E>
    requires(std::same_as<std::remove_cvref_t<E>, T> && ...)
  MovedList(E&&... elements) {
    items.reserve(sizeof...(E));
    (items.push_back(std::forward<E>(elements)), ...);
  }
};

// Shape builders.
Shape record(MovedList<Field> fields);
Shape string_enum(std::vector<std::string> values);
// The written names of an enumeration, in declaration order.
Shape string_enum(std::span<const std::string_view> values);
Shape wrapper(Datatype target);
Shape alias(Datatype target);

// Field builders: `req` always present; `opt` may be absent.
Field req(std::string name, Datatype type, std::vector<std::string> doc = {});
Field opt(std::string name, Datatype type, std::vector<std::string> doc = {});
Field untyped(std::string name);

}  // namespace zr::contract
