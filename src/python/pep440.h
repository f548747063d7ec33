// File: python/pep440.h
//
// Python package versions and version specifiers: parsing (with the usual
// alternative spellings), the normal form, the total order, and whether a
// specifier list admits a version. Plain values, safe on any thread.
//
// Example:
//   auto set = TRY(SpecifierSet::parse(">=3.10,!=3.11.*"));
//   set.contains(TRY(Version::parse("3.12.1")));   // true
//
// Traps:
//   - Every number must fit in 64 bits; a longer one is a parse error.
//   - Pre-releases are not filtered: contains() answers for the one version
//     it is given, as if nothing else were available.
//   - "===" compares texts (ASCII case-insensitive), so contains(text) and
//     contains(version) can differ for it: the version is compared in its
//     normal form.
//   - A list is strict: "a,,b" or a trailing comma is an error; only a text of
//     white space alone is the empty list (which admits everything).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace zr::python::pep440 {

// PreKind
//
// The three pre-release kinds, in their order: a < b < rc.
enum class PreKind : uint8_t { Alpha, Beta, Rc };

// LocalSegment
//
// One dot-separated part of a local version label: a number, or lower-case
// ASCII letters and digits. Numbers sort above texts.
struct LocalSegment {
  bool numeric = false;
  uint64_t number = 0;
  std::string text;  // only when !numeric
  bool operator==(const LocalSegment&) const = default;
};

// Version
//
// A parsed version: [N!]N(.N)*[{a|b|rc}N][.postN][.devN][+local].
// Comparison is the package ordering: trailing zeros of the release do not
// count (1.0 == 1.0.0), a dev release of a final sorts before its
// pre-releases, local labels sort after the public version.
// Example: Version::parse("1.0-RC.1")->to_string() == "1.0rc1".
struct Version {
  uint64_t epoch = 0;
  std::vector<uint64_t> release;  // at least one number
  struct Pre {
    PreKind kind;
    uint64_t number;
    bool operator==(const Pre&) const = default;
  };
  std::optional<Pre> pre;
  std::optional<uint64_t> post;
  std::optional<uint64_t> dev;
  std::vector<LocalSegment> local;  // empty: no local label

  // Version::parse()
  //
  // Accepts surrounding white space, a leading "v", any case, the separators
  // ".", "-", "_" where the grammar allows them, the spellings alpha, beta,
  // c, pre, preview, rev, r and "1.0-1" for a post release. Error:
  // "Invalid version: '{}'".
  static Result<Version> parse(std::string_view text);

  // Version::to_string()
  //
  // The normal form ("1!2.0a1.post2.dev3+ubuntu.1").
  std::string to_string() const;

  bool is_prerelease() const { return pre.has_value() || dev.has_value(); }

  // Version::public_version()
  //
  // The same version without its local label.
  Version public_version() const;

  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

// Operator
//
// The eight comparison operators of a specifier.
enum class Operator : uint8_t {
  Compatible,    // ~=
  Equal,         // ==
  NotEqual,      // !=
  LessEqual,     // <=
  GreaterEqual,  // >=
  Less,          // <
  Greater,       // >
  Arbitrary,     // ===
};

std::string_view to_string(Operator op);

// Specifier
//
// One operator and its version. "==" and "!=" also take a "V.*" prefix
// (then `wildcard`) or a local label; "~=" needs two release numbers; the
// ordering operators take neither. "===" takes any text without white space.
struct Specifier {
  Operator op = Operator::Equal;
  std::string version_text;       // as written after the operator, trimmed
  std::optional<Version> version; // without ".*"; absent only for "===" on a non-version
  bool wildcard = false;          // "==V.*" / "!=V.*"
  bool has_local = false;         // "==V+local" / "!=V+local"

  // Specifier::parse()
  //
  // Error: "Invalid specifier: '{}'".
  static Result<Specifier> parse(std::string_view text);

  bool contains(const Version& v) const;

  // Specifier::contains(text)
  //
  // "===" compares the text itself; the other operators parse it and admit
  // nothing when it is not a version.
  bool contains(std::string_view text) const;

  // Specifier::to_string()
  //
  // The operator followed by the version as written ("~=3.10").
  std::string to_string() const;
};

// SpecifierSet
//
// A comma-separated list; it admits a version when every specifier does.
struct SpecifierSet {
  std::vector<Specifier> specifiers;

  // SpecifierSet::parse()
  //
  // Error: the first bad specifier's "Invalid specifier: '{}'".
  static Result<SpecifierSet> parse(std::string_view text);

  bool contains(const Version& v) const;
  bool contains(std::string_view text) const;
};

}  // namespace zr::python::pep440
