// File: contract/describe.h
//
// ZR_DESCRIBE defines the TypeDesc of one exported type: its accessor, module
// path, declared and exported names, documentation lines (ZR_DOC) and the
// body that builds its shape (a lambda taking the collection `c`, through
// which the fields reference the named types they use).
#pragma once

#include <string>
#include <vector>

#include "contract/type_registry.h"

#define ZR_DOC(...) (std::vector<std::string>{__VA_ARGS__})
#define ZR_NODOC (std::vector<std::string>{})

#define ZR_DESCRIBE(fn, module, declared, exported, doc, ...)                                                 \
  const ::zr::contract::TypeDesc& fn() {                                                                     \
    static const ::zr::contract::TypeDesc d{module, declared, exported, doc, std::source_location::current(), \
                                            [](::zr::contract::TypeCollection& c) -> ::zr::contract::Shape {  \
                                              (void)c;                                                        \
                                              __VA_ARGS__                                                     \
                                            }};                                                               \
    return d;                                                                                                 \
  }

namespace zr::contract {

// Untagged union members: the bare value of one member; `skipped` members
// stay out of the exported shape although the back end may write them.
inline Variant member(std::string name, Datatype data) { return Variant{std::move(name), std::move(data), {}, false, {}}; }
inline Variant skipped_member(std::string name) { return Variant{std::move(name), json(), {}, true, {}}; }
// A variant written as its bare name (external tagging).
inline Variant bare(std::string name) {
  std::string value = name;
  return Variant{std::move(name), std::nullopt, {}, false, std::move(value)};
}
// A variant of an internally tagged enumeration: its tag text and fields.
inline Variant tagged(std::string tag, std::vector<Field> fields) {
  return Variant{tag, std::nullopt, std::move(fields), false, tag};
}

// An enumeration with its tagging (and the tag's key when internal).
inline Shape enum_shape(Shape::Tagging tagging, std::vector<Variant> members, std::string tag_key = {}) {
  Shape s;
  s.kind = Shape::Kind::Enum;
  s.tagging = tagging;
  s.tag_key = std::move(tag_key);
  s.variants = std::move(members);
  return s;
}
inline Shape untagged(std::vector<Variant> members) {
  return enum_shape(Shape::Tagging::Untagged, std::move(members));
}
inline Shape externally_tagged(std::vector<Variant> members) {
  return enum_shape(Shape::Tagging::External, std::move(members));
}
inline Shape internally_tagged(std::string key, std::vector<Variant> members) {
  return enum_shape(Shape::Tagging::Internal, std::move(members), std::move(key));
}

// A nullable key that may be absent (written only when set).
inline Field opt_null(std::string name, Datatype type, std::vector<std::string> doc = {}) {
  return opt(std::move(name), optional(std::move(type)), std::move(doc));
}
// A key always written, null when unset.
inline Field nullable(std::string name, Datatype type, std::vector<std::string> doc = {}) {
  return req(std::move(name), optional(std::move(type)), std::move(doc));
}

}  // namespace zr::contract
