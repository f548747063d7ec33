// File: doc/yaml_reader.cc
//
// parse_yaml(): libyaml's event parser feeding a non-recursive tree builder.
// Each collection under construction is a frame holding a pointer to its
// Node inside its parent; only the innermost frame ever grows, so those
// pointers stay valid until the frame closes. An anchor records the path to
// its finished node (positions never change, addresses may); an alias is a
// deep copy of that node, counted against the node limit and checked against
// the depth limit by the height of the anchored node.
#include <yaml.h>

#include <cstring>
#include <fmt/format.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "doc/scalar.h"
#include "doc/yaml.h"

namespace zr::doc {
namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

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

std::string_view view(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// Builder
//
// Turns the event stream of one document into a Node tree. Not movable: the
// frames point into `root_`.
class Builder {
 public:
  explicit Builder(const YamlLimits& limits) : limits_(limits) {}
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
    child_done(0);
    if (s.anchor) anchors_[std::string(view(s.anchor))] = Anchor{path_to_last(), 1, 0};
    return ok();
  }

  Status<> start(Kind kind, const yaml_mark_t& m, const yaml_char_t* anchor) {
    Mark mark = to_mark(m);
    if (stack_.size() + 1 > limits_.max_depth) return std::unexpected("recursion limit exceeded" + at(mark));
    size_t before = count_;
    TRY(count_nodes(1, mark));
    Node& n = slot();
    n.kind = kind;
    n.mark = mark;
    stack_.push_back(Frame{&n, before, 0, false, anchor ? std::string(view(anchor)) : std::string()});
    return ok();
  }

  void end() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    uint32_t height = f.height + 1;
    child_done(height);
    if (!f.anchor.empty()) anchors_[std::move(f.anchor)] = Anchor{path_to_last(), count_ - f.first_count, height};
  }

  Status<> alias(const yaml_event_t& e) {
    Mark mark = to_mark(e.start_mark);
    auto it = anchors_.find(std::string(view(e.data.alias.anchor)));
    if (it == anchors_.end()) return std::unexpected("unknown anchor" + at(mark));
    const Anchor& a = it->second;
    if (stack_.size() + a.height > limits_.max_depth) {
      return std::unexpected("recursion limit exceeded" + at(mark));
    }
    TRY(count_nodes(a.count, mark));
    Node& n = slot();  // may move the anchored node, never change its path
    n = resolve(a.path);
    n.mark = mark;
    child_done(a.height);
    return ok();
  }

  bool has_root() const { return has_root_; }
  Node take_root() { return std::move(root_); }

 private:
  struct Frame {
    Node* node;
    size_t first_count;  // nodes counted before this one
    uint32_t height;     // tallest child so far (a scalar is 0)
    bool expect_value;   // Map: the next node is the value of the last key
    std::string anchor;
  };
  // One step down from a collection: an item, or an entry's key or value.
  struct Step {
    size_t index;
    enum : uint8_t { Item, Key, Value } part;
  };
  struct Anchor {
    std::vector<Step> path;  // from the root
    size_t count;            // nodes in the anchored subtree
    uint32_t height;
  };

  // The path to the node finished last: the newest child of each open frame.
  std::vector<Step> path_to_last() const {
    std::vector<Step> path;
    path.reserve(stack_.size());
    for (const Frame& f : stack_) {
      if (f.node->kind == Kind::Seq) {
        path.push_back(Step{f.node->items.size() - 1, Step::Item});
      } else {
        path.push_back(Step{f.node->entries.size() - 1, f.expect_value ? Step::Key : Step::Value});
      }
    }
    return path;
  }

  const Node& resolve(const std::vector<Step>& path) const {
    const Node* n = &root_;
    for (const Step& s : path) {
      n = s.part == Step::Item ? &n->items[s.index]
          : s.part == Step::Key ? &n->entries[s.index].first
                                : &n->entries[s.index].second;
    }
    return *n;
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

  const YamlLimits& limits_;
  std::vector<Frame> stack_;
  std::unordered_map<std::string, Anchor> anchors_;
  size_t count_ = 0;
  Node root_;
  bool has_root_ = false;
};

}  // namespace

Result<Node> parse_yaml(std::string_view text, const YamlLimits& limits) {
  if (text.size() > limits.max_bytes) {
    return std::unexpected(
        fmt::format("document is too large ({} bytes, the limit is {})", text.size(), limits.max_bytes));
  }
  Parser parser;
  if (!parser.initialized) return std::unexpected(std::string("out of memory"));
  yaml_parser_set_input_string(&parser.p, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  yaml_parser_set_encoding(&parser.p, YAML_UTF8_ENCODING);

  Builder builder(limits);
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
        TRY(builder.start(Kind::Seq, e.start_mark, e.data.sequence_start.anchor));
        break;
      case YAML_MAPPING_START_EVENT:
        TRY(builder.start(Kind::Map, e.start_mark, e.data.mapping_start.anchor));
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        builder.end();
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
