// Hostile YAML documents: texts that are small or ordinary in size but
// that a careless reader turns into gigabytes. The YAML reader's tests load
// them under a memory limit; bench/procedure_load_bench.cc times their
// refusal against a bare libyaml scan.
#pragma once

#include <cstddef>
#include <string>

#include <fmt/format.h>

namespace zr::test {

// One long anchored scalar aliased many times: "a: &a xxx...\nb: [*a, *a, ...]\n".
inline std::string long_anchored_scalar(size_t scalar_bytes = 1u << 20, int aliases = 1500) {
  std::string s = "a: &a " + std::string(scalar_bytes, 'x') + "\nb: [";
  for (int i = 0; i < aliases; ++i) s += i ? ", *a" : "*a";
  return s + "]\n";
}

// Many anchored scalars at the bottom of `depth` nested flow sequences.
inline std::string anchors_at_depth(int anchors, int depth = 250) {
  std::string s(static_cast<size_t>(depth), '[');
  for (int i = 0; i < anchors; ++i) s += fmt::format("{}&a{} x", i ? ", " : "", i);
  return s + std::string(static_cast<size_t>(depth), ']') + "\n";
}

// Aliases of aliases: level 0 is one sequence of `leaf_bytes` of text,
// each further level a sequence of `fan` aliases of the level below.
inline std::string nested_aliases(int levels = 9, int fan = 10, size_t leaf_bytes = 4096) {
  std::string s = fmt::format("l0: &l0 [{}]\n", std::string(leaf_bytes, 'y'));
  for (int level = 1; level < levels; ++level) {
    s += fmt::format("l{0}: &l{0} [", level);
    for (int i = 0; i < fan; ++i) s += fmt::format("{}*l{}", i ? ", " : "", level - 1);
    s += "]\n";
  }
  return s;
}

// A sequence of many empty sequences aliased many times: nodes without a
// scalar byte, so only the node limit stops it.
inline std::string aliased_nodes(int items = 1000, int aliases = 5000) {
  std::string s = "a: &a [";
  for (int i = 0; i < items; ++i) s += i ? ", []" : "[]";
  s += "]\nb: [";
  for (int i = 0; i < aliases; ++i) s += i ? ", *a" : "*a";
  return s + "]\n";
}

}  // namespace zr::test
