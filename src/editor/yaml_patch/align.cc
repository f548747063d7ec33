/*
 * Finds for each item of a sequence's new state the old item it continues, or none. Passes run
 * from strict to loose: equal items in order, equal items elsewhere, items with the same key or
 * name, then whatever is left by position. They share one record of what is taken, so no old item
 * is used twice.
 */
#include "editor/yaml_patch/align.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <unordered_map>

namespace zr::editor::yaml_patch {
namespace {

using doc::Kind;
using doc::Node;

// Quadratic searches run only up to this many item pairs.
constexpr size_t kMaxAlignment = 1u << 16;

// What identifies a sequence item that changed: its "key", else its "name".
std::optional<std::string> identity(const Node& item) {
  if (item.kind != Kind::Map) return std::nullopt;
  // "key" is searched in the whole map before "name", whatever their order there. The field name
  // is part of the result, so a key "x" and a name "x" stay different.
  for (std::string_view field : {"key", "name"}) {
    for (const auto& [k, v] : item.entries)
      if (k.is_scalar() && k.text == field && v.kind == Kind::String) return std::string(field) + ":" + v.text;
  }
  return std::nullopt;
}

// Holds references, so both sequences must outlive it. in_order() pairs without asking what is
// taken and must run first; the later passes touch only free items.
class Aligner {
 public:
  Aligner(const Node& a, const Node& b) : a_(a), b_(b), old_of_(b.items.size()), used_(a.items.size(), false) {}

  void in_order() {
    size_t lo = 0, n = a_.items.size(), m = b_.items.size();
    for (; lo < n && lo < m && same_node(a_.items[lo], b_.items[lo]); ++lo) pair(lo, lo);
    // The bounds keep the tail from reusing items of the head: old [x] and new [x, x] pair 0 with
    // 0, and the second new x stays free.
    for (; n > lo && m > lo && same_node(a_.items[n - 1], b_.items[m - 1]); --n, --m) pair(n - 1, m - 1);
    const size_t rows = n - lo, cols = m - lo;
    // 256 by 256 items still run, 257 by 256 do not; the equal head and tail stay paired either
    // way.
    if (rows == 0 || cols == 0 || rows * cols > kMaxAlignment) return;
    // len[i][j] is the longest common subsequence of the old items from i and the new ones from j.
    // The extra row and column of zeros end the recurrence.
    std::vector<std::vector<uint32_t>> len(rows + 1, std::vector<uint32_t>(cols + 1, 0));
    for (size_t i = rows; i-- > 0;)
      for (size_t j = cols; j-- > 0;)
        len[i][j] = same_node(a_.items[lo + i], b_.items[lo + j]) ? len[i + 1][j + 1] + 1
                                                                  : std::max(len[i + 1][j], len[i][j + 1]);
    // Old [A, B, C], new [B, C, A]: at the start len[1][0] = 2 beats len[0][1] = 1, so A is
    // skipped and B and C pair. The new A is left to moved(), which finds old 0.
    for (size_t i = 0, j = 0; i < rows && j < cols;) {
      if (same_node(a_.items[lo + i], b_.items[lo + j])) {
        pair(lo + i, lo + j);
        ++i, ++j;
      } else if (len[i + 1][j] >= len[i][j + 1]) {
        ++i;
      } else {
        ++j;
      }
    }
  }

  void moved() {
    const auto left_old = static_cast<size_t>(std::count(used_.begin(), used_.end(), false));
    const auto left_new = static_cast<size_t>(std::count(old_of_.begin(), old_of_.end(), std::nullopt));
    if (left_old * left_new > kMaxAlignment) return;
    for (size_t j = 0; j < b_.items.size(); ++j)
      for (size_t i = 0; i < a_.items.size() && !old_of_[j]; ++i)
        if (!used_[i] && same_node(a_.items[i], b_.items[j])) pair(i, j);
  }

  void same_identity() {
    std::unordered_map<std::string, std::deque<size_t>> by_identity;
    for (size_t i = 0; i < a_.items.size(); ++i)
      if (auto id = identity(a_.items[i]); id && !used_[i]) by_identity[*id].push_back(i);
    for (size_t j = 0; j < b_.items.size(); ++j) {
      auto id = old_of_[j] ? std::nullopt : identity(b_.items[j]);
      auto hit = id ? by_identity.find(*id) : by_identity.end();
      if (hit == by_identity.end() || hit->second.empty()) continue;
      // Old items sharing an identity queue up by position and are used up from the front, each
      // once.
      pair(hit->second.front(), j);
      hit->second.pop_front();
    }
  }

  std::vector<std::optional<size_t>> take() && { return std::move(old_of_); }

 private:
  void pair(size_t i, size_t j) {
    old_of_[j] = i;
    used_[i] = true;
  }

  const Node& a_;
  const Node& b_;
  std::vector<std::optional<size_t>> old_of_;
  std::vector<bool> used_;
};

}  // namespace

// `before` may be null; then only the filling by position runs. `count` must be at least the
// number of items in `before`, because the indexes found are used unchecked.
std::vector<std::optional<size_t>> align_items(const Node* before, const Node& after, size_t count) {
  std::vector<std::optional<size_t>> old_of(after.items.size());
  if (before) {
    Aligner aligner(*before, after);
    aligner.in_order();
    aligner.moved();
    aligner.same_identity();
    old_of = std::move(aligner).take();
  }
  // The rest in order.
  std::vector<bool> used(count, false);
  for (const auto& i : old_of)
    if (i) used[*i] = true;
  // With count 3 and [2, none, none, none], the gaps get 0 and 1 and the last stays empty.
  for (size_t j = 0, i = 0; j < old_of.size(); ++j) {
    while (i < count && used[i]) ++i;
    if (!old_of[j] && i < count) old_of[j] = i, used[i] = true;
  }
  return old_of;
}

// Deep equality without conversion: UInt 1 and Int 1 differ, and so do maps with the same entries
// in another order.
bool same_node(const Node& x, const Node& y) {
  if (x.kind != y.kind) return false;
  switch (x.kind) {
    case Kind::Null: return true;
    case Kind::Bool: return x.b == y.b;
    case Kind::UInt: return x.u == y.u;
    case Kind::Int: return x.i == y.i;
    // NaN is unequal to itself, so without the second test an untouched NaN would look changed.
    case Kind::Float: return x.f == y.f || (std::isnan(x.f) && std::isnan(y.f));
    case Kind::String: return x.text == y.text;
    case Kind::Seq:
      return std::equal(x.items.begin(), x.items.end(), y.items.begin(), y.items.end(), same_node);
    case Kind::Map:
      return std::equal(x.entries.begin(), x.entries.end(), y.entries.begin(), y.entries.end(),
                        [](const doc::MapEntry& p, const doc::MapEntry& q) {
                          return same_node(p.first, q.first) && same_node(p.second, q.second);
                        });
  }
  return false;
}

}  // namespace zr::editor::yaml_patch
