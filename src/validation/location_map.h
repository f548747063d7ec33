// File: validation/location_map.h
//
// YamlLocationMap: where a phase, a plug or a phase's `python:` line stands
// in a procedure's YAML text, so that findings on the model (which keeps no
// positions) can be placed in the editor. Built once per validation run by
// one line scan of the text that was parsed; read-only afterwards.
//
// The scan knows a few line shapes and the file's layout, nothing more of
// YAML: a key at column 1 opens a top-level section, and the lines that
// begin with "-" at the section's first item column start its items.
//   - phase entries ("phase:" + name) come from the items of `setup`,
//     `main` and `teardown`: their `name:`, on the item's first line
//     ("- name: X") or on a later line at the item's key column;
//   - plug entries ("plug:" + key) come from the items of `plugs`: their
//     `key:`, or, for an item without one, the key derived from its
//     `name:` (located at the name);
//   - nothing deeper (measurements, axes, components) and nothing of the
//     other sections (slots, sub-units) registers.
// A value is trimmed and stripped of its double, then single quotes; an
// unquoted one ends at a " #" comment. Lines split at line feeds (a final
// carriage return dropped); lines count from 1, columns and lengths count
// bytes. When two items give the same entry, the later one wins.
//
// Example:
//   YamlLocationMap map(text);
//   if (auto at = map.get_phase_location("Power On")) ... at->line, at->column
//
// Thread: a plain value; const members may be used from several threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zr::validation {

// Location: one line, the first byte column (from 1) and the byte length.
struct Location {
  uint64_t line = 0;
  uint64_t column = 0;
  uint64_t length = 0;
  bool operator==(const Location&) const = default;
};

class YamlLocationMap {
 public:
  explicit YamlLocationMap(std::string_view yaml);

  // The entry "phase:" + name: where the phase's name value stands.
  std::optional<Location> get_phase_location(std::string_view phase_name) const;
  // The entry "plug:" + key.
  std::optional<Location> get_plug_location(std::string_view plug_key) const;

  // find_python_field_for_phase()
  //
  // The `python` word of the `python:` line below the phase's name line,
  // within the phase's own item: the search ends without an answer at a
  // "- name:" line at any depth (a measurement item), at the next item of
  // the phase list and at the next section. Length 6.
  std::optional<Location> find_python_field_for_phase(std::string_view phase_name) const;

 private:
  struct PhaseEntry {
    Location at;
    size_t item_indent = 0;  // bytes before the item's "-"
  };

  std::string content_;
  std::vector<size_t> line_starts_;  // byte offset of each line (index = line - 1)
  std::unordered_map<std::string, PhaseEntry> phases_;
  std::unordered_map<std::string, Location> plugs_;

  std::string_view line_text(size_t index) const;
  void scan();
};

}  // namespace zr::validation
