/*
 * Builds the type descriptions of the front-end contract and collects each named type once, keyed
 * by its identity value. Registering a type runs its shape body, whose references register further
 * types in turn, so one root pulls in what it reaches. A placeholder entered before the body runs
 * stops cycles, and a separate order list remembers first registration. The free functions are the
 * builders those bodies call to make datatypes, fields and shapes.
 */
#include "contract/type_registry.h"

namespace zr::contract {

namespace {

Datatype of(Datatype::Kind kind) { return Datatype{kind, {}, {}}; }
Datatype wrap(Datatype::Kind kind, Datatype inner) {
  Datatype d{kind, {}, {}};
  d.inner.reserve(1);
  d.inner.push_back(std::move(inner));  // moved: a braced list would copy it
  return d;
}

// The path below the source tree ("src/..."), so the declaration site does
// not depend on where the tree is checked out.
std::string_view relative_source(std::string_view file) {
  // The last match wins and the leading slash is dropped: "/home/a/src/contract/x.h" gives
  // "src/contract/x.h". A path already starting with "src/" has no match and comes back whole.
  size_t at = file.rfind("/src/");
  if (at == std::string_view::npos) return file;
  return file.substr(at + 1);
}

}  // namespace

Datatype text() { return of(Datatype::Kind::Text); }
Datatype boolean() { return of(Datatype::Kind::Boolean); }
Datatype u32() { return of(Datatype::Kind::U32); }
Datatype u64() { return of(Datatype::Kind::U64); }
Datatype f32() { return of(Datatype::Kind::F32); }
Datatype f64() { return of(Datatype::Kind::F64); }
Datatype null() { return of(Datatype::Kind::Null); }
Datatype json() { return of(Datatype::Kind::Json); }
Datatype list(Datatype element) { return wrap(Datatype::Kind::List, std::move(element)); }
Datatype bytes() { return of(Datatype::Kind::Bytes); }
Datatype optional(Datatype value) { return wrap(Datatype::Kind::Optional, std::move(value)); }
Datatype map(Datatype value) { return wrap(Datatype::Kind::Map, std::move(value)); }

TypeId identity(const TypeDesc& desc) { return TypeId{desc.exported_name, desc.value}; }

NamedDefinition TypeCollection::build(const TypeDesc& desc) {
  NamedDefinition def;
  def.id = identity(desc);
  def.doc = desc.doc;
  def.file = relative_source(desc.site.file_name());
  def.line = desc.site.line();
  // Runs the description's body, which may re-enter this collection through reference() and add
  // entries before it returns.
  def.shape = desc.shape(*this);
  return def;
}

// The result carries only the target's identity, not its shape, so it is valid even while the
// target is still a placeholder.
Datatype TypeCollection::reference(const TypeDesc& desc) {
  if (!entries_.contains(desc.value)) register_type(desc);
  Datatype ref = of(Datatype::Kind::Ref);
  ref.ref = identity(desc);
  return ref;
}

void TypeCollection::register_type(const TypeDesc& desc) {
  // The placeholder ends the walk of a type that refers back to itself.
  auto [it, inserted] = entries_.emplace(desc.value, std::nullopt);
  // Recorded before the shape is built, so a type precedes those it pulls in: if A is registered
  // first and refers to a new B, the order is A, B.
  if (inserted) order_.push_back(desc.value);
  if (it->second) return;  // complete already: the same definition
  NamedDefinition def = build(desc);
  // The map's nodes stay where they are while the shape registers others.
  it->second = std::move(def);
}

const NamedDefinition* TypeCollection::find(uint64_t value) const {
  auto it = entries_.find(value);
  if (it == entries_.end() || !it->second) return nullptr;
  return &*it->second;
}

// Scans the entries and skips placeholders; entries are keyed by value, so if two share a name the
// first one met is returned.
const NamedDefinition* TypeCollection::find_name(std::string_view exported_name) const {
  for (const auto& [_, def] : entries_) {
    if (def && def->id.name == exported_name) return &*def;
  }
  return nullptr;
}

size_t TypeCollection::placeholders() const {
  size_t n = 0;
  for (const auto& [_, def] : entries_) n += def ? 0 : 1;
  return n;
}

// Holds a null pointer for a type whose definition is not complete, since find() hides
// placeholders.
std::vector<const NamedDefinition*> TypeCollection::in_order() const {
  std::vector<const NamedDefinition*> out;
  for (uint64_t v : order_) out.push_back(find(v));
  return out;
}

Shape record(MovedList<Field> fields) {
  Shape s;
  s.kind = Shape::Kind::Record;
  s.fields = std::move(fields.items);
  return s;
}

Shape string_enum(std::vector<std::string> values) {
  Shape s;
  s.kind = Shape::Kind::Enum;
  s.tagging = Shape::Tagging::External;
  // Name and written value are the same text, and no datatype is set, as in bare().
  for (auto& v : values) s.variants.push_back(Variant{v, std::nullopt, {}, false, v});
  return s;
}

Shape string_enum(std::span<const std::string_view> values) {
  Shape s;
  s.kind = Shape::Kind::Enum;
  s.tagging = Shape::Tagging::External;
  s.variants.reserve(values.size());
  for (std::string_view v : values) {
    s.variants.push_back(Variant{std::string(v), std::nullopt, {}, false, std::string(v)});
  }
  return s;
}

Shape wrapper(Datatype target) {
  Shape s;
  s.kind = Shape::Kind::Wrapper;
  s.target.push_back(std::move(target));
  return s;
}

Shape alias(Datatype target) {
  Shape s;
  s.kind = Shape::Kind::Alias;
  s.target.push_back(std::move(target));
  return s;
}

Field req(std::string name, Datatype type, std::vector<std::string> doc) {
  return Field{std::move(name), std::move(type), false, std::move(doc)};
}

// The `true` marks a key that may be absent; a value that may be null is expressed in the type,
// through optional().
Field opt(std::string name, Datatype type, std::vector<std::string> doc) {
  return Field{std::move(name), std::move(type), true, std::move(doc)};
}

Field untyped(std::string name) { return Field{std::move(name), std::nullopt, false, {}}; }

}  // namespace zr::contract
