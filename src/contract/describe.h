// File: contract/describe.h
//
// ZR_DESCRIBE defines, beside a record's JSON writer and inside the record's
// namespace, the description the front-end contract exports for it:
//
//   ZR_DESCRIBE(JobProgress, "execution::orchestrator::orchestrator", "JobProgress", ZR_NODOC,
//               return record({req("job_id", text()), nullable("slot_id", text())}));
//
// The arguments: the C++ type (its name is the declared name), the module
// path the identity is hashed from, the exported name, the documentation
// lines (ZR_DOC) and the body that builds the shape. The body is a lambda
// taking the collection `c`, through which a field references the named
// type it uses (`c.reference<Outcome>()`); the contract's builders (text(), req(),
// record(), ...) are in scope inside it. The record's header declares the function
// (contract/described.h).
#pragma once

#include <string>
#include <vector>

#include "contract/type_registry.h"

#define ZR_DOC(...) (std::vector<std::string>{__VA_ARGS__})
#define ZR_NODOC (std::vector<std::string>{})

// The builders by their own names inside a description's body, ahead of any
// function of the same name in the record's namespace.
#define ZR_DESCRIBE_BUILDERS                                                                                \
  using ::zr::contract::text, ::zr::contract::boolean, ::zr::contract::u32, ::zr::contract::u64,            \
      ::zr::contract::f32, ::zr::contract::f64, ::zr::contract::null, ::zr::contract::json,                 \
      ::zr::contract::list, ::zr::contract::optional, ::zr::contract::map, ::zr::contract::record,          \
      ::zr::contract::string_enum, ::zr::contract::wrapper, ::zr::contract::alias, ::zr::contract::req,     \
      ::zr::contract::opt, ::zr::contract::untyped, ::zr::contract::opt_null, ::zr::contract::nullable,     \
      ::zr::contract::member, ::zr::contract::skipped_member, ::zr::contract::bare, ::zr::contract::tagged, \
      ::zr::contract::untagged, ::zr::contract::externally_tagged, ::zr::contract::internally_tagged;

#define ZR_DESCRIBE(Type, module, exported, doc, ...)                                                      \
  const ::zr::contract::TypeDesc& describe(const Type*) {                                                  \
    static const ::zr::contract::TypeDesc d{module, #Type, exported, doc, std::source_location::current(), \
                                            [](::zr::contract::TypeCollection& c) -> ::zr::contract::Shape { \
                                              ZR_DESCRIBE_BUILDERS                                          \
                                              (void)c;                                                      \
                                              __VA_ARGS__                                                   \
                                            }};                                                             \
    return d;                                                                                              \
  }

namespace zr::contract {

// doc_lines("a\nb"): the documentation lines of a text kept with a record.
inline std::vector<std::string> doc_lines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t start = 0;;) {
    size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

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
