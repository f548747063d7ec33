// File: editor/yaml_patch/patch.cc
//
// The patcher walks the parsed old document beside `before` and `after`
// and collects edits (a byte range of the old text and its new text).
// Edits never overlap: a collection whose entries or items are added,
// removed or reordered becomes one edit over all its lines, built from
// pieces, one per entry or item: its "leading" text (the blank and comment
// lines above it and its indentation; empty for the first) and its "body"
// (from its key or dash to the end of its last line, with the edits inside
// it applied).
#include "editor/yaml_patch/patch.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>
#include <vector>

#include "editor/yaml_patch/align.h"
#include "editor/yaml_patch/lines.h"
#include "editor/yaml_patch/render.h"

namespace zr::editor::yaml_patch {
namespace {

using doc::Kind;
using doc::Node;
using doc::Style;

struct Edit {
  size_t begin;
  size_t end;
  std::string text;
};
using Edits = std::vector<Edit>;

// Where a value sits: the document's top level, after a key's ":" or
// after an item's "-" (`after` is the offset just past that character;
// `column` the key's or dash's column).
struct Place {
  enum { Root, Value, Item } kind = Root;
  size_t column = 0;
  size_t after = 0;
};

// One entry or item of a collection being rebuilt.
struct Piece {
  std::string leading;
  std::string body;
  bool block = false;  // the entry's value, or the item, is a block collection
};

bool is_block(const Node& n) {
  return (n.kind == Kind::Map && !n.entries.empty()) || (n.kind == Kind::Seq && !n.items.empty());
}

// text[begin, end) with `edits` (all inside that range) applied.
Result<std::string> applied(std::string_view text, size_t begin, size_t end, Edits edits) {
  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& x, const Edit& y) { return x.begin != y.begin ? x.begin < y.begin : x.end < y.end; });
  std::string out;
  size_t at = begin;
  for (const Edit& e : edits) {
    if (e.begin < at || e.end > end || e.end < e.begin) return std::unexpected(std::string("overlapping changes"));
    out.append(text.substr(at, e.begin - at));
    out += e.text;
    at = e.end;
  }
  out.append(text.substr(at, end - at));
  return out;
}

const Node* find_entry(const Node* map, std::string_view key) {
  if (!map || map->kind != Kind::Map) return nullptr;
  for (const auto& [k, v] : map->entries)
    if (k.is_scalar() && k.text == key) return &v;
  return nullptr;
}

bool inline_style(Style s) { return s == Style::Plain || s == Style::SingleQuoted || s == Style::DoubleQuoted; }

class Patcher {
 public:
  Patcher(std::string_view text, Flavor flavor, PatchOptions options)
      : text_(text), flavor_(flavor), options_(options) {}

  Status<> value(const Node& d, const Node* a, const Node& b, const Place& place, Edits& out) {
    if (a && same_node(*a, b)) return ok();
    if (d.style == Style::Alias || d.style == Style::Decorated || d.style == Style::Unknown) {
      return refuse("an anchor, alias or tag", d);
    }
    if (d.is_scalar() && b.is_scalar() && same_node(d, b)) return ok();
    const bool block = d.style == Style::Block;
    if (block && d.kind == Kind::Map && b.kind == Kind::Map && !b.entries.empty()) return map(d, a, b, out);
    if (block && d.kind == Kind::Seq && b.kind == Kind::Seq && !b.items.empty()) return seq(d, a, b, out);
    if (d.style == Style::Flow && !b.is_scalar()) {
      out.push_back({d.begin, d.end, render_flow(b, flavor_)});
      return ok();
    }
    if (d.is_scalar() && !d.is_empty_plain() && inline_style(d.style) && b.is_scalar()) {
      if (auto s = inline_scalar(b, d.style, flavor_)) {
        out.push_back({d.begin, d.end, *s});
        return ok();
      }
    }
    return whole(d, b, place, out);
  }

 private:
  static Status<> refuse(std::string_view what, const Node& d) {
    return std::unexpected(fmt::format("{} at line {} column {}", what, d.mark.line, d.mark.column));
  }

  // The end of what `d` holds: a block scalar without the line feeds after
  // it, a block collection where its last child ends.
  size_t end_of(const Node& d) const {
    if (d.style == Style::Block && d.kind == Kind::Seq && !d.items.empty()) {
      if (!d.items.back().is_empty_plain()) return end_of(d.items.back());
      auto dash = dash_of(d, d.items.size() - 1);
      return dash ? *dash + 1 : d.end;
    }
    if (d.style == Style::Block && d.kind == Kind::Map && !d.entries.empty()) return entry_end(d.entries.back());
    size_t e = d.end;
    if (d.style == Style::Literal || d.style == Style::Folded)
      while (e > d.begin && (text_[e - 1] == '\n' || text_[e - 1] == ' ' || text_[e - 1] == '\t')) --e;
    return e;
  }

  // The offset of the "-" of item `i` of the block sequence `seq`; none for
  // an item in another form. An empty item ("-" alone) has no position of
  // its own: its dash is the first one after the item before it.
  std::optional<size_t> dash_of(const Node& seq, size_t i) const {
    const Node& item = seq.items[i];
    if (!item.is_empty_plain()) {
      size_t dash = item.begin;
      while (dash > 0 && text_[dash - 1] == ' ') --dash;
      if (dash == 0 || text_[dash - 1] != '-') return std::nullopt;
      return dash - 1;
    }
    size_t at = i == 0 ? seq.begin : line_end(text_, end_of(seq.items[i - 1]));
    while (at < text_.size()) {
      if (text_[at] == ' ' || text_[at] == '\n') {
        ++at;
      } else if (text_[at] == '#') {
        at = line_end(text_, at + 1);
      } else {
        break;
      }
    }
    if (at >= text_.size() || text_[at] != '-') return std::nullopt;
    return at;
  }

  // Past the ":" after a key; none for a key in another form.
  std::optional<size_t> colon_after(const Node& key) const {
    size_t at = key.end;
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t')) ++at;
    if (at >= text_.size() || text_[at] != ':') return std::nullopt;
    return at + 1;
  }

  size_t entry_end(const doc::MapEntry& e) const {
    if (e.second.is_empty_plain()) return colon_after(e.first).value_or(e.first.end);
    return end_of(e.second);
  }

  size_t column(size_t at) const { return at - line_start(text_, at); }

  // `d` replaced whole, from after its key's ":" or its item's "-" to the
  // end of its last line.
  Status<> whole(const Node& d, const Node& b, const Place& place, Edits& out) {
    if (place.kind == Place::Root) return refuse("a top level that is not a block mapping", d);
    size_t stop = line_end(text_, d.is_empty_plain() ? place.after : end_of(d));
    std::string text = place.kind == Place::Value ? render_value(b, place.column, flavor_)
                                                  : render_item(b, place.column, flavor_).substr(1);
    out.push_back({place.after, stop, std::move(text)});
    return ok();
  }

  // The blank lines and indentation before a new piece placed before old
  // piece `at`: as many blank lines as the nearest old piece (the first
  // has none of its own) that is, like the new one, a block collection
  // (a section) or not.
  static std::string new_leading(const std::vector<Piece>& old, size_t at, bool block, size_t column) {
    size_t blanks = 0;
    std::optional<size_t> nearest;
    for (size_t d = 0; d <= old.size() + 1; ++d) {
      for (size_t i : {at - d, at + d}) {
        if (i == 0 || i >= old.size()) continue;
        if (!nearest) nearest = i;
        if (old[i].block == block) {
          blanks = blank_lines(old[i].leading);
          return std::string(blanks, '\n') + std::string(column, ' ');
        }
      }
    }
    if (nearest) blanks = blank_lines(old[*nearest].leading);
    return std::string(blanks, '\n') + std::string(column, ' ');
  }

  // The pieces of the old collection: body i is text[starts[i], ends[i]).
  Result<std::vector<Piece>> pieces(const std::vector<size_t>& starts, const std::vector<size_t>& ends,
                                    std::vector<Edits>& inner, const Node& d) const {
    std::vector<Piece> out(starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
      out[i].block = d.kind == Kind::Map ? is_block(d.entries[i].second) : is_block(d.items[i]);
      if (i > 0 && starts[i] < ends[i - 1]) return std::unexpected(refuse("two entries on one line", d).error());
      if (i > 0) out[i].leading = std::string(text_.substr(ends[i - 1], starts[i] - ends[i - 1]));
      out[i].body = TRY(applied(text_, starts[i], ends[i], std::move(inner[i])));
    }
    return out;
  }

  // The new collection text from its pieces in their new order.
  static std::string joined(const std::vector<std::pair<const Piece*, std::string>>& order) {
    std::string out;
    for (size_t n = 0; n < order.size(); ++n) {
      const auto& [piece, fresh_leading] = order[n];
      if (n > 0) out += piece->leading.empty() ? fresh_leading : piece->leading;
      out += piece->body;
    }
    return out;
  }

  Status<> map(const Node& d, const Node* a, const Node& b, Edits& out) {
    if (a && a->kind != Kind::Map) a = nullptr;
    const size_t count = d.entries.size();
    std::vector<size_t> starts(count), ends(count);
    std::vector<size_t> colons(count);
    for (size_t i = 0; i < count; ++i) {
      const auto& [key, value] = d.entries[i];
      if (!key.is_scalar() || !inline_style(key.style)) return refuse("a complex key", key);
      for (size_t j = 0; j < i; ++j)
        if (d.entries[j].first.text == key.text) return refuse("a duplicate key", key);
      auto colon = colon_after(key);
      if (!colon) return refuse("a key in another form", key);
      colons[i] = *colon;
      starts[i] = key.begin;
      ends[i] = line_end(text_, entry_end(d.entries[i]));
    }
    const size_t col = column(starts[0]);
    std::vector<Edits> inner(count);
    std::vector<bool> removed(count, false);
    std::vector<std::vector<const doc::MapEntry*>> inserts(count + 1);
    size_t anchor = 0;
    for (const doc::MapEntry& entry : b.entries) {
      auto at = std::find_if(d.entries.begin(), d.entries.end(),
                             [&](const doc::MapEntry& e) { return e.first.text == entry.first.text; });
      if (at == d.entries.end()) {
        // Not in the text but meant all the same (a default, a derived
        // key) and unchanged: nothing to write.
        const Node* was = find_entry(a, entry.first.text);
        if (!was || !same_node(*was, entry.second)) inserts[anchor].push_back(&entry);
        continue;
      }
      const size_t i = static_cast<size_t>(at - d.entries.begin());
      anchor = i + 1;
      TRY(value(at->second, find_entry(a, entry.first.text), entry.second,
                Place{Place::Value, column(starts[i]), colons[i]}, inner[i]));
    }
    bool structural = std::any_of(inserts.begin(), inserts.end(), [](const auto& v) { return !v.empty(); });
    for (size_t i = 0; i < count; ++i) {
      const std::string& key = d.entries[i].first.text;
      if (find_entry(&b, key)) continue;
      if (find_entry(a, key) || options_.drop_unknown) removed[i] = structural = true;
    }
    if (!structural) {
      for (Edits& e : inner) std::move(e.begin(), e.end(), std::back_inserter(out));
      return ok();
    }
    std::vector<Piece> old = TRY(pieces(starts, ends, inner, d));
    std::vector<Piece> fresh;
    fresh.reserve(b.entries.size());
    std::vector<std::pair<const Piece*, std::string>> order;
    for (size_t p = 0; p <= count; ++p) {
      for (const doc::MapEntry* e : inserts[p]) {
        fresh.push_back(Piece{"", render_entry(e->first.text, e->second, col, flavor_), is_block(e->second)});
        order.emplace_back(&fresh.back(), new_leading(old, p, fresh.back().block, col));
      }
      if (p < count && !removed[p]) order.emplace_back(&old[p], new_leading(old, p, old[p].block, col));
    }
    out.push_back({starts[0], ends[count - 1], joined(order)});
    return ok();
  }

  Status<> seq(const Node& d, const Node* a, const Node& b, Edits& out) {
    if (a && (a->kind != Kind::Seq || a->items.size() != d.items.size())) a = nullptr;
    const size_t count = d.items.size();
    std::vector<size_t> starts(count), ends(count);
    for (size_t i = 0; i < count; ++i) {
      const Node& item = d.items[i];
      auto dash = dash_of(d, i);
      if (!dash) return refuse("an item in another form", item);
      starts[i] = *dash;
      ends[i] = line_end(text_, item.is_empty_plain() ? *dash + 1 : end_of(item));
    }
    const size_t col = column(starts[0]);

    // old_of[j]: the old item that new item j continues, or none.
    const std::vector<std::optional<size_t>> old_of = align_items(a, b, count);
    std::vector<bool> used(count, false);
    for (const auto& i : old_of)
      if (i) used[*i] = true;

    std::vector<Edits> inner(count);
    bool structural = std::find(used.begin(), used.end(), false) != used.end();
    for (size_t j = 0; j < b.items.size(); ++j) {
      if (!old_of[j]) {
        structural = true;
        continue;
      }
      const size_t i = *old_of[j];
      if (i != j) structural = true;
      TRY(value(d.items[i], a ? &a->items[i] : nullptr, b.items[j], Place{Place::Item, col, starts[i] + 1},
                inner[i]));
    }
    if (!structural) {
      for (Edits& e : inner) std::move(e.begin(), e.end(), std::back_inserter(out));
      return ok();
    }
    std::vector<Piece> old = TRY(pieces(starts, ends, inner, d));
    std::vector<Piece> fresh;
    fresh.reserve(b.items.size());
    std::vector<std::pair<const Piece*, std::string>> order;
    size_t last_old = 0;
    for (size_t j = 0; j < b.items.size(); ++j) {
      if (old_of[j]) {
        last_old = *old_of[j] + 1;
        order.emplace_back(&old[*old_of[j]], new_leading(old, *old_of[j], old[*old_of[j]].block, col));
      } else {
        fresh.push_back(Piece{"", render_item(b.items[j], col, flavor_), is_block(b.items[j])});
        order.emplace_back(&fresh.back(), new_leading(old, last_old, fresh.back().block, col));
      }
    }
    out.push_back({starts[0], ends[count - 1], joined(order)});
    return ok();
  }

  std::string_view text_;
  Flavor flavor_;
  PatchOptions options_;
};

}  // namespace

Result<std::string> patch_yaml(std::string_view text, const Node& document, const Node& before, const Node& after,
                               PatchOptions options) {
  if (text.find('\r') != std::string_view::npos) return std::unexpected(std::string("carriage returns in the text"));
  if (document.kind != Kind::Map || document.style != Style::Block || after.kind != Kind::Map ||
      after.entries.empty()) {
    return std::unexpected(std::string("a top level that is not a block mapping"));
  }
  Patcher patcher(text, flavor_of(document), options);
  Edits edits;
  TRY(patcher.value(document, &before, after, Place{}, edits));
  return applied(text, 0, text.size(), std::move(edits));
}

}  // namespace zr::editor::yaml_patch
