/*
 * Finds where phases and plugs stand in a YAML text by reading its lines one after another,
 * without a YAML parser. The constructor copies the text, records where each line starts and then
 * runs scan(), which fills the two maps; the lookups afterwards only read them. line_starts_ holds
 * offsets into content_, so both must be complete before scan() asks line_text() for a line.
 */
#include "validation/location_map.h"

#include "core/unicode.h"
#include "python/identifier.h"

namespace zr::validation {
namespace {

// Marks a column not yet known; as the largest size_t it equals no real indent.
constexpr size_t kNoIndent = static_cast<size_t>(-1);

// Bytes of Unicode white space at the start of `line`.
size_t indent_of(std::string_view line) {
  size_t pos = 0;
  while (pos < line.size()) {
    // `next` also runs past a character that is not white space; `pos` follows only after the
    // test, so it stays on the first byte of the text.
    size_t next = pos;
    if (!unicode::is_white_space(unicode::decode_next(line, next))) break;
    pos = next;
  }
  return pos;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool is_blank_or_comment(std::string_view body) { return body.empty() || body.front() == '#'; }

// A value as written after its key: trimmed, a trailing comment dropped,
// then stripped of its double and single quotes.
std::string_view clean_value(std::string_view raw) {
  std::string_view v = unicode::trim(raw);
  if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
    // A quoted value: a comment may follow its closing quote.
    const char q = v.front();
    size_t close = std::string_view::npos;
    for (size_t i = 1; i < v.size(); ++i) {
      // A backslash escapes the next byte in double quotes, so a quote behind it does not close
      // the value.
      if (q == '"' && v[i] == '\\') {
        ++i;
      } else if (v[i] == q) {
        // In single quotes a doubled quote stands for one quote and does not close the value
        // either.
        if (q == '\'' && i + 1 < v.size() && v[i + 1] == '\'') {
          ++i;
          continue;
        }
        close = i;
        break;
      }
    }
    // What follows the closing quote is cut only if it is a comment: "A" # first becomes "A".
    if (close != std::string_view::npos) {
      std::string_view after = unicode::trim(v.substr(close + 1));
      if (!after.empty() && after.front() == '#') v = v.substr(0, close + 1);
    }
  } else {
    for (size_t i = 1; i < v.size(); ++i) {
      // A "#" opens a comment only after a blank or tab: A#1 # x becomes A#1. The loop starts at 1
      // so that a byte before it exists.
      if (v[i] == '#' && (v[i - 1] == ' ' || v[i - 1] == '\t')) {
        v = unicode::trim(v.substr(0, i));
        break;
      }
    }
  }
  while (!v.empty() && v.front() == '"') v.remove_prefix(1);
  while (!v.empty() && v.back() == '"') v.remove_suffix(1);
  while (!v.empty() && v.front() == '\'') v.remove_prefix(1);
  while (!v.empty() && v.back() == '\'') v.remove_suffix(1);
  return v;
}

// The value of `key` ("name:" or "key:") on `line` and where it stands:
// the column is that of the value's first byte after the first occurrence
// of the key, or the byte after the key when the value is not found there.
std::optional<std::pair<std::string, Location>> value_of(std::string_view line, std::string_view key,
                                                         uint64_t line_number) {
  const size_t p = line.find(key);
  if (p == std::string_view::npos) return std::nullopt;
  const std::string_view after = line.substr(p + key.size());
  const std::string_view value = clean_value(after);
  if (value.empty()) return std::nullopt;
  // In `  - name: "Power Up"` the key is at offset 4 and 5 bytes long, and the value starts 2
  // bytes after it, behind the blank and the quote: 4 + 5 + 2 + 1 gives column 12.
  const size_t offset = after.find(value);
  const uint64_t column = offset == std::string_view::npos ? p + key.size() + 1 : p + key.size() + offset + 1;
  return std::pair{std::string(value), Location{line_number, column, value.size()}};
}

enum class Section { Other, Phases, Plugs };

Section section_of(std::string_view body) {
  // Without a colon find() gives npos and the whole line is compared.
  const std::string_view key = unicode::trim(body.substr(0, body.find(':')));
  if (key == "setup" || key == "main" || key == "teardown") return Section::Phases;
  if (key == "plugs") return Section::Plugs;
  return Section::Other;
}

}  // namespace

YamlLocationMap::YamlLocationMap(std::string_view yaml) : content_(yaml) {
  // A line feed at the very end opens no further line: "a\nb\n" gives the starts 0 and 2, and an
  // empty text gives none.
  for (size_t start = 0; start < content_.size();) {
    line_starts_.push_back(start);
    const size_t lf = content_.find('\n', start);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  scan();
}

std::string_view YamlLocationMap::line_text(size_t index) const {
  const size_t start = line_starts_[index];
  size_t end = content_.find('\n', start);
  if (end == std::string::npos) end = content_.size();
  std::string_view line(content_.data() + start, end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void YamlLocationMap::scan() {
  Section section = Section::Other;
  size_t item_indent = kNoIndent;  // column of the section's items' "-"
  // The open item of the section.
  bool in_item = false;
  size_t key_column = kNoIndent;  // where the item's own keys stand
  bool plug_has_key = false;
  std::string plug_name;  // the item's name value, empty when none
  Location plug_name_at;

  // A plug without a key is entered only when its item closes, because `key:` may still follow
  // `name:`. This tests `section`, so it must run before the section changes.
  auto close_item = [&] {
    if (in_item && section == Section::Plugs && !plug_has_key && !plug_name.empty())
      plugs_.insert_or_assign(python::identifier::to_python_identifier(plug_name), plug_name_at);
    in_item = false;
    plug_has_key = false;
    plug_name.clear();
  };
  // One key of the open item: `field` starts with the key's name.
  auto item_field = [&](std::string_view line, std::string_view field, uint64_t number) {
    if (section == Section::Phases && starts_with(field, "name:")) {
      if (auto v = value_of(line, "name:", number))
        phases_.insert_or_assign(std::move(v->first), PhaseEntry{v->second, item_indent});
    } else if (section == Section::Plugs && starts_with(field, "key:")) {
      // An empty `key:` gives no value, so plug_has_key stays false and the name still counts.
      if (auto v = value_of(line, "key:", number)) {
        plugs_.insert_or_assign(std::move(v->first), v->second);
        plug_has_key = true;
      }
    } else if (section == Section::Plugs && starts_with(field, "name:")) {
      if (auto v = value_of(line, "name:", number)) {
        plug_name = std::move(v->first);
        plug_name_at = v->second;
      } else {
        plug_name.clear();
      }
    }
  };

  for (size_t i = 0; i < line_starts_.size(); ++i) {
    const std::string_view line = line_text(i);
    const uint64_t number = i + 1;
    const size_t indent = indent_of(line);
    const std::string_view body = line.substr(indent);
    if (is_blank_or_comment(body)) continue;

    // Asking for a blank or tab after "-" keeps "---" from counting as an item.
    const bool dash = body.front() == '-' && (body.size() == 1 || body[1] == ' ' || body[1] == '\t');
    // YAML lets a list stand at column 1 under its key, so a dash there is an item and not a new
    // section.
    if (indent == 0 && !dash) {  // a top-level key (or a document marker)
      close_item();
      section = starts_with(body, "---") || starts_with(body, "...") ? Section::Other : section_of(body);
      item_indent = kNoIndent;
      continue;
    }
    if (section == Section::Other) continue;

    // The first dash of a section fixes the column of its items; deeper dashes, such as those of
    // measurements, then do not match it.
    if (dash && item_indent == kNoIndent) item_indent = indent;
    if (dash && indent == item_indent) {
      close_item();
      in_item = true;
      size_t rest = 1;
      while (rest < body.size() && (body[rest] == ' ' || body[rest] == '\t')) ++rest;
      // For "  - name: X" the indent 2 and the rest 2 give key column 4.
      key_column = rest < body.size() ? indent + rest : kNoIndent;
      if (key_column != kNoIndent) item_field(line, body.substr(rest), number);
      continue;
    }
    if (!in_item || indent <= item_indent) continue;
    if (key_column == kNoIndent) key_column = indent;  // "-" alone on the item's first line
    if (indent == key_column) item_field(line, body, number);
  }
  // The last item has no following item or section to close it.
  close_item();
}

std::optional<Location> YamlLocationMap::get_phase_location(std::string_view phase_name) const {
  auto it = phases_.find(std::string(phase_name));
  if (it == phases_.end()) return std::nullopt;
  return it->second.at;
}

std::optional<Location> YamlLocationMap::get_plug_location(std::string_view plug_key) const {
  auto it = plugs_.find(std::string(plug_key));
  if (it == plugs_.end()) return std::nullopt;
  return it->second;
}

std::optional<Location> YamlLocationMap::find_python_field_for_phase(std::string_view phase_name) const {
  auto it = phases_.find(std::string(phase_name));
  if (it == phases_.end()) return std::nullopt;
  const PhaseEntry& entry = it->second;
  for (size_t i = entry.at.line; i < line_starts_.size(); ++i) {
    const std::string_view line = line_text(i);
    const size_t indent = indent_of(line);
    if (is_blank_or_comment(line.substr(indent))) continue;
    if (indent <= entry.item_indent) return std::nullopt;  // the next item or section
    const std::string_view body = unicode::trim(line);
    if (body.size() < 7) continue;
    if (starts_with(body, "- name:")) return std::nullopt;
    if (starts_with(body, "python:")) return Location{i + 1, line.find("python:") + 1, 6};
  }
  return std::nullopt;
}

}  // namespace zr::validation
