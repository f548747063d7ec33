// File: procedure/schema/scope.h
//
// Scope: how many instances of a plug a run has, or how often a phase runs
// ("all": once for the whole run, shared by every slot; "each": once per
// slot). Written in YAML and JSON by its lower-case names only; reading is
// exact and case-sensitive ("All" is refused). Pure values.
//
// Example:
//   Scope s = TRY(read_scope(c, node));   // "each" -> Scope::Each
//   doc::Node n = doc::Node::string(std::string(to_string(s)));
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "contract/described.h"
#include "doc/node.h"
#include "serde/decode.h"

namespace zr::procedure::schema {

enum class Scope : uint8_t { All, Each };

// kScopeNames
//
// The written names, indexed by the enumerator's value.
inline constexpr std::array<std::string_view, 2> kScopeNames = {"all", "each"};

// to_string(Scope)
//
// The written name: "all" or "each".
inline std::string_view to_string(Scope s) { return kScopeNames[static_cast<size_t>(s)]; }

// read_scope()
//
// A Scope by its written name; any other text fails with
// "unknown variant `{}`, expected `all` or `each`".
inline serde::DResult<Scope> read_scope(serde::Ctx& c, const doc::Node& n) {
  size_t index = TRY(serde::read_enum(c, n, kScopeNames, "Scope"));
  return static_cast<Scope>(index);
}

// read_opt_scope()
//
// null (any YAML null form, JSON null) is absent; otherwise read_scope.
inline serde::DResult<std::optional<Scope>> read_opt_scope(serde::Ctx& c, const doc::Node& n) {
  return serde::read_opt<Scope>(c, n, read_scope);
}

// The descriptions the front-end contract exports, defined beside the JSON
// writers (contract/describe.h).
const contract::TypeDesc& describe(const Scope*);

}  // namespace zr::procedure::schema
