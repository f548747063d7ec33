#include "contract/type_registry.h"

namespace zr::contract {

namespace {

Datatype of(Datatype::Kind kind) { return Datatype{kind, {}, {}}; }
Datatype wrap(Datatype::Kind kind, Datatype inner) { return Datatype{kind, {std::move(inner)}, {}}; }

// The path below the source tree ("src/..."), so the declaration site does
// not depend on where the tree is checked out.
std::string relative_source(std::string_view file) {
  size_t at = file.rfind("/src/");
  if (at == std::string_view::npos) return std::string(file);
  return std::string(file.substr(at + 1));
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
Datatype optional(Datatype value) { return wrap(Datatype::Kind::Optional, std::move(value)); }
Datatype map(Datatype value) { return wrap(Datatype::Kind::Map, std::move(value)); }

uint64_t type_hash(std::string_view module, std::string_view declared_name) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  auto mix = [&](std::string_view s) {
    for (unsigned char ch : s) {
      h ^= ch;
      h *= 1099511628211ull;
    }
  };
  mix(module);
  mix("::");
  mix(declared_name);
  return h;
}

TypeId identity(const TypeDesc& desc) {
  return TypeId{std::string(desc.exported_name), type_hash(desc.module, desc.declared_name)};
}

NamedDefinition TypeCollection::build(const TypeDesc& desc) {
  NamedDefinition def;
  def.id = identity(desc);
  def.doc = desc.doc;
  def.file = relative_source(desc.site.file_name());
  def.line = desc.site.line();
  def.shape = desc.shape(*this);
  return def;
}

Datatype TypeCollection::reference(const TypeDesc& desc) {
  TypeId id = identity(desc);
  if (!entries_.contains(id.value)) register_type(desc);
  Datatype ref = of(Datatype::Kind::Ref);
  ref.ref = std::move(id);
  return ref;
}

void TypeCollection::register_type(const TypeDesc& desc) {
  uint64_t value = identity(desc).value;
  // The placeholder ends the walk of a type that refers back to itself.
  if (entries_.emplace(value, std::nullopt).second) order_.push_back(value);
  NamedDefinition def = build(desc);
  entries_[value] = std::move(def);
}

const NamedDefinition* TypeCollection::find(uint64_t value) const {
  auto it = entries_.find(value);
  if (it == entries_.end() || !it->second) return nullptr;
  return &*it->second;
}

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

std::vector<const NamedDefinition*> TypeCollection::in_order() const {
  std::vector<const NamedDefinition*> out;
  for (uint64_t v : order_) out.push_back(find(v));
  return out;
}

Shape record(std::vector<Field> fields) {
  Shape s;
  s.kind = Shape::Kind::Record;
  s.fields = std::move(fields);
  return s;
}

Shape string_enum(std::vector<std::string> values) {
  Shape s;
  s.kind = Shape::Kind::Enum;
  s.tagging = Shape::Tagging::External;
  for (auto& v : values) s.variants.push_back(Variant{v, std::nullopt, {}, false, v});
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

Field opt(std::string name, Datatype type, std::vector<std::string> doc) {
  return Field{std::move(name), std::move(type), true, std::move(doc)};
}

Field untyped(std::string name) { return Field{std::move(name), std::nullopt, false, {}}; }

}  // namespace zr::contract
