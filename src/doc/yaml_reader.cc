// File: doc/yaml_reader.cc
//
// parse_yaml(): libyaml's event parser feeding a non-recursive tree builder.
// Each collection under construction is a frame holding a pointer to its
// Node inside its parent; only the innermost frame ever grows, so those
// pointers stay valid until the frame closes.
//
// Anchors cost O(1) each, whatever their depth. An anchored node whose
// parent is still open is recorded as (open frame, child index): the
// parent's vector may still reallocate. When the parent closes, the record
// becomes a pointer to the node: a closed collection's vector never changes
// again, and moving the collection (when its own parent grows) keeps the
// vector's buffer, so the address holds until the tree is taken. An alias
// is a deep copy of the anchored node, counted against the node limit and
// the expansion budget (scalar bytes) before it is made, and checked against
// the depth limit by the height of the anchored node.
#include <yaml.h>

#include <cstring>
#include <fmt/format.h>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "doc/scalar.h"
#include "doc/yaml.h"

namespace zr::doc {
namespace {

// Anchored nodes are found by address after their collection closed; that
// needs moves that keep the buffers of the collection's vectors.
static_assert(std::is_nothrow_move_constructible_v<Node>);
static_assert(std::is_nothrow_move_constructible_v<MapEntry>);

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

Mark to_mark(const yaml_mark_t& m) {
  return Mark{static_cast<uint32_t>(m.line + 1), static_cast<uint32_t>(m.column + 1)};
}

std::string at(Mark m) { return fmt::format(" at line {} column {}", m.line, m.column); }

// The 1-based line and column of a byte offset, for reader errors, which
// libyaml reports by offset only.
Mark mark_of_offset(std::string_view text, size_t offset) {
  Mark m{1, 1};
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++m.line;
      m.column = 1;
    } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++m.column;
    }
  }
  return m;
}

std::string parser_error(const yaml_parser_t& p, std::string_view text) {
  std::string problem = p.problem ? p.problem : p.error == YAML_MEMORY_ERROR ? "out of memory" : "malformed YAML";
  if (p.error == YAML_READER_ERROR) return problem + at(mark_of_offset(text, p.problem_offset));
  std::string msg = problem + at(to_mark(p.problem_mark));
  if (p.context) msg += fmt::format(", {}{}", p.context, at(to_mark(p.context_mark)));
  return msg;
}

struct Parser {
  yaml_parser_t p;
  bool initialized;
  Parser() : initialized(yaml_parser_initialize(&p) != 0) {}
  ~Parser() {
    if (initialized) yaml_parser_delete(&p);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

struct Event {
  yaml_event_t e;
  ~Event() { yaml_event_delete(&e); }
};

Style scalar_style(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return Style::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return Style::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return Style::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return Style::Folded;
    default: return Style::Plain;
  }
}

std::string_view view(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// ByteOffsets
//
// libyaml counts a mark's index in characters; the tree holds byte
// offsets. Marks arrive almost in order, so a cursor that steps from the
// last one costs O(1) per mark over a document.
class ByteOffsets {
 public:
  explicit ByteOffsets(std::string_view text) : text_(text) {}

  uint32_t of(size_t char_index) {
    while (chars_ < char_index && bytes_ < text_.size()) {
      ++bytes_;
      while (bytes_ < text_.size() && (static_cast<unsigned char>(text_[bytes_]) & 0xC0) == 0x80) ++bytes_;
      ++chars_;
    }
    while (chars_ > char_index && bytes_ > 0) {
      --bytes_;
      while (bytes_ > 0 && (static_cast<unsigned char>(text_[bytes_]) & 0xC0) == 0x80) --bytes_;
      --chars_;
    }
    return static_cast<uint32_t>(bytes_);
  }

 private:
  std::string_view text_;
  size_t chars_ = 0;
  size_t bytes_ = 0;
};

// Builder
//
// Turns the event stream of one document into a Node tree. Not movable: the
// frames and the anchors point into `root_`. `expansion_budget` is the
// number of scalar bytes that alias copies may add in all.
class Builder {
 public:
  Builder(std::string_view text, const YamlLimits& limits, size_t expansion_budget)
      : offsets_(text), limits_(limits), expansion_budget_(expansion_budget) {}
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Status<> scalar(const yaml_event_t& e) {
    Mark mark = to_mark(e.start_mark);
    TRY(count_nodes(1, mark));
    const auto& s = e.data.scalar;
    Node& n = slot();
    n.mark = mark;
    n.text.assign(reinterpret_cast<const char*>(s.value), s.length);
    n.plain = s.style == YAML_PLAIN_SCALAR_STYLE;
    n.begin = offsets_.of(e.start_mark.index);
    n.end = offsets_.of(e.end_mark.index);
    n.style = s.anchor || s.tag ? Style::Decorated : scalar_style(s.style);
    std::string_view tag = view(s.tag);
    if (n.plain && tag != kStrTag && tag != "!") {
      Resolved r = resolve_plain(n.text);
      n.kind = r.kind;
      n.b = r.b;
      n.u = r.u;
      n.i = r.i;
      n.f = r.f;
    } else {
      n.kind = Kind::String;
    }
    bytes_ += s.length;
    child_done(0);
    if (s.anchor) add_anchor(view(s.anchor), 1, s.length, 0);
    return ok();
  }

  Status<> start(Kind kind, const yaml_event_t& e, const yaml_char_t* anchor, const yaml_char_t* tag, bool flow) {
    Mark mark = to_mark(e.start_mark);
    if (stack_.size() + 1 > limits_.max_depth) return std::unexpected("recursion limit exceeded" + at(mark));
    size_t before = count_;
    TRY(count_nodes(1, mark));
    Node& n = slot();
    n.kind = kind;
    n.mark = mark;
    n.begin = offsets_.of(e.start_mark.index);
    n.style = anchor || tag ? Style::Decorated : flow ? Style::Flow : Style::Block;
    stack_.push_back(
        Frame{&n, before, bytes_, 0, false, flow, anchor ? std::string(view(anchor)) : std::string(), {}});
    return ok();
  }

  void end(const yaml_event_t& e) {
    Frame f = std::move(stack_.back());
    // A flow collection ends at its bracket; a block one where its last
    // child ends (libyaml places the end past the comments that follow).
    Node& n = *f.node;
    const Node* last = n.kind == Kind::Seq ? (n.items.empty() ? nullptr : &n.items.back())
                                           : (n.entries.empty() ? nullptr : &n.entries.back().second);
    n.end = f.flow || !last ? offsets_.of(e.end_mark.index) : last->end;
    // The children's vector is final now: their anchors can hold addresses.
    for (size_t id : f.pending) anchors_[id].node = &child(*f.node, anchors_[id].step);
    stack_.pop_back();
    uint32_t height = f.height + 1;
    child_done(height);
    if (!f.anchor.empty()) add_anchor(f.anchor, count_ - f.first_count, bytes_ - f.first_bytes, height);
  }

  Status<> alias(const yaml_event_t& e) {
    Mark mark = to_mark(e.start_mark);
    auto it = names_.find(std::string(view(e.data.alias.anchor)));
    if (it == names_.end()) return std::unexpected("unknown anchor" + at(mark));
    const size_t id = it->second;
    const Anchor a = anchors_[id];
    if (stack_.size() + a.height > limits_.max_depth) {
      return std::unexpected("recursion limit exceeded" + at(mark));
    }
    TRY(count_nodes(a.count, mark));
    if (a.bytes > expansion_budget_ - expanded_) return std::unexpected("repetition limit exceeded" + at(mark));
    expanded_ += a.bytes;
    bytes_ += a.bytes;
    Node& n = slot();  // may move an anchored node of the innermost frame
    n = anchored(a);
    n.mark = mark;
    n.begin = offsets_.of(e.start_mark.index);
    n.end = offsets_.of(e.end_mark.index);
    n.style = Style::Alias;
    child_done(a.height);
    return ok();
  }

  bool has_root() const { return has_root_; }
  Node take_root() { return std::move(root_); }

 private:
  // One step down from a collection: an item, or an entry's key or value.
  struct Step {
    size_t index = 0;
    enum : uint8_t { Item, Key, Value } part = Item;
  };
  struct Frame {
    Node* node;
    size_t first_count;  // nodes counted before this one
    size_t first_bytes;  // scalar bytes built before this one
    uint32_t height;     // tallest child so far (a scalar is 0)
    bool expect_value;   // Map: the next node is the value of the last key
    bool flow;           // written in flow style
    std::string anchor;
    std::vector<size_t> pending;  // anchors on children, resolved at the end
  };
  // An anchored node: its address once its parent closed (or it is the
  // root), else its parent's depth in `stack_` and the step to it.
  struct Anchor {
    const Node* node = nullptr;
    size_t depth = 0;
    Step step;
    size_t count = 0;    // nodes in the anchored subtree
    size_t bytes = 0;    // scalar bytes in it
    uint32_t height = 0;
  };

  static Node& child(Node& parent, Step s) {
    return s.part == Step::Item ? parent.items[s.index]
           : s.part == Step::Key ? parent.entries[s.index].first
                                 : parent.entries[s.index].second;
  }

  // Records the anchor of the node finished last: the newest child of the
  // innermost frame, or the root.
  void add_anchor(std::string_view name, size_t count, size_t bytes, uint32_t height) {
    Anchor a;
    a.count = count;
    a.bytes = bytes;
    a.height = height;
    const size_t id = anchors_.size();
    if (stack_.empty()) {
      a.node = &root_;
    } else {
      Frame& f = stack_.back();
      a.depth = stack_.size() - 1;
      if (f.node->kind == Kind::Seq) a.step = Step{f.node->items.size() - 1, Step::Item};
      else a.step = Step{f.node->entries.size() - 1, f.expect_value ? Step::Key : Step::Value};
      f.pending.push_back(id);
    }
    anchors_.push_back(a);
    names_.insert_or_assign(std::string(name), id);
  }

  const Node& anchored(const Anchor& a) {
    if (a.node) return *a.node;
    return child(*stack_[a.depth].node, a.step);
  }

  Status<> count_nodes(size_t n, Mark mark) {
    if (n > limits_.max_nodes || count_ > limits_.max_nodes - n) {
      return std::unexpected("repetition limit exceeded" + at(mark));
    }
    count_ += n;
    return ok();
  }

  // Where the next node goes: the root, the next item, the next key, or the
  // value of the last key.
  Node& slot() {
    if (stack_.empty()) {
      has_root_ = true;
      return root_;
    }
    Frame& f = stack_.back();
    if (f.node->kind == Kind::Seq) return f.node->items.emplace_back();
    if (!f.expect_value) {
      f.expect_value = true;
      return f.node->entries.emplace_back().first;
    }
    f.expect_value = false;
    return f.node->entries.back().second;
  }

  void child_done(uint32_t height) {
    if (!stack_.empty() && stack_.back().height < height) stack_.back().height = height;
  }

  ByteOffsets offsets_;
  const YamlLimits& limits_;
  const size_t expansion_budget_;
  std::vector<Frame> stack_;
  std::vector<Anchor> anchors_;                     // every anchor met, by id
  std::unordered_map<std::string, size_t> names_;  // name -> its latest anchor
  size_t count_ = 0;
  size_t bytes_ = 0;     // scalar bytes in the tree, alias copies included
  size_t expanded_ = 0;  // scalar bytes that alias copies added
  Node root_;
  bool has_root_ = false;
};

}  // namespace

std::string too_large_error(uint64_t size, size_t limit) {
  return fmt::format("document is too large ({} bytes, the limit is {})", size, limit);
}

size_t expansion_budget(size_t text_size, const YamlLimits& limits) {
  const size_t cap = limits.max_expansion_bytes;
  if (limits.expansion_factor == 0) return 0;
  return text_size > cap / limits.expansion_factor ? cap : text_size * limits.expansion_factor;
}

Result<Node> parse_yaml(std::string_view text, const YamlLimits& limits) {
  if (text.size() > limits.max_bytes) return std::unexpected(too_large_error(text.size(), limits.max_bytes));
  // Editors on some systems start UTF-8 files with a byte-order mark; it is
  // not part of the document, and positions are counted without it.
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  Parser parser;
  if (!parser.initialized) return std::unexpected(std::string("out of memory"));
  yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  yaml_parser_set_encoding(&parser.p, YAML_UTF8_ENCODING);

  Builder builder(text, limits, expansion_budget(text.size(), limits));
  int documents = 0;
  for (;;) {
    Event ev;
    if (!yaml_parser_parse(&parser.p, &ev.e)) {
      // libyaml leaves the event zeroed on failure, so deleting it is safe.
      return std::unexpected(parser_error(parser.p, text));
    }
    const yaml_event_t& e = ev.e;
    switch (e.type) {
      case YAML_STREAM_END_EVENT:
        if (!builder.has_root()) {
          Node empty;
          empty.plain = true;
          empty.mark = Mark{1, 1};
          return empty;
        }
        return builder.take_root();
      case YAML_DOCUMENT_START_EVENT:
        if (++documents > 1) {
          return std::unexpected(
              std::string("deserializing from YAML containing more than one document is not supported"));
        }
        break;
      case YAML_SCALAR_EVENT:
        TRY(builder.scalar(e));
        break;
      case YAML_SEQUENCE_START_EVENT:
        TRY(builder.start(Kind::Seq, e, e.data.sequence_start.anchor, e.data.sequence_start.tag,
                          e.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE));
        break;
      case YAML_MAPPING_START_EVENT:
        TRY(builder.start(Kind::Map, e, e.data.mapping_start.anchor, e.data.mapping_start.tag,
                          e.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE));
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        builder.end(e);
        break;
      case YAML_ALIAS_EVENT:
        TRY(builder.alias(e));
        break;
      case YAML_NO_EVENT:
      case YAML_STREAM_START_EVENT:
      case YAML_DOCUMENT_END_EVENT:
        break;
    }
  }
}

}  // namespace zr::doc
