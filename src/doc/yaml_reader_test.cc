/*
 * Feeds YAML texts to parse_yaml and compares the resulting Node tree, or the exact error message,
 * with expected values. parse_ok and parse_error wrap the call so that a wrong outcome is reported
 * as a test failure along with the input, and value_of looks up entries in the returned tree.
 * Marks in the expectations are 1-based lines and columns, while spans are byte offsets, so
 * editing an input text usually means recounting the numbers below it. The linear-work test also
 * relies on the replacement operator new at the end, which adds up requested bytes while a
 * thread-local flag is on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <fmt/format.h>
#include <string>

#include "doc/yaml.h"

namespace zr::doc {
namespace {

// A failed parse is recorded without stopping the test; the caller then gets a default Node,
// because an expected that holds an error has no value to move out.
Node parse_ok(std::string_view text, const YamlLimits& limits = {}) {
  auto r = parse_yaml(text, limits);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error()) << "\n" << text;
  return r ? std::move(*r) : Node{};
}

// The reverse of parse_ok: an unexpected success is recorded and yields an empty string, so a
// caller comparing the message fails as well.
std::string parse_error(std::string_view text, const YamlLimits& limits = {}) {
  auto r = parse_yaml(text, limits);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string() : r.error();
}

// Linear search on the key's text alone, whatever the key's kind; the first match wins. The result
// refers into `map`, so the tree has to outlive it.
const Node& value_of(const Node& map, std::string_view key) {
  for (const auto& [k, v] : map.entries) {
    if (k.text == key) return v;
  }
  // Static, so that the reference returned for a missing key stays valid after the call.
  static const Node missing;
  ADD_FAILURE() << "no key " << key;
  return missing;
}

TEST(ParseYaml, ScalarsKeepTextStyleKindAndMark) {
  Node doc = parse_ok(
      "version: 1.10\n"
      "name: true\n"
      "quoted: '5'\n"
      "double: \"~\"\n"
      "empty:\n"
      "tilde: ~\n"
      "count: -3\n"
      "big: 18446744073709551616\n"
      "zeros: 007\n"
      "tagged: !!str 12\n"
      "block: |\n"
      "  two\n"
      "  lines\n"
      "folded: >-\n"
      "  a\n"
      "  b\n");
  ASSERT_EQ(doc.kind, Kind::Map);
  EXPECT_EQ(doc.mark.line, 1u);
  EXPECT_EQ(doc.mark.column, 1u);

  const Node& version = value_of(doc, "version");
  EXPECT_EQ(version.kind, Kind::Float);
  // The number drops the trailing zero but the text keeps it, so a version such as 1.10 can still
  // be told from 1.1.
  EXPECT_EQ(version.f, 1.1);
  EXPECT_EQ(version.text, "1.10");
  EXPECT_TRUE(version.plain);
  EXPECT_EQ(version.mark.line, 1u);
  // "version: " takes nine columns, so the value starts at column 10.
  EXPECT_EQ(version.mark.column, 10u);

  const Node& name = value_of(doc, "name");
  EXPECT_EQ(name.kind, Kind::Bool);
  EXPECT_TRUE(name.b);
  EXPECT_EQ(name.text, "true");

  const Node& quoted = value_of(doc, "quoted");
  EXPECT_EQ(quoted.kind, Kind::String);
  EXPECT_FALSE(quoted.plain);
  EXPECT_EQ(quoted.text, "5");
  EXPECT_EQ(quoted.mark.column, 9u);  // at the quote

  EXPECT_EQ(value_of(doc, "double").kind, Kind::String);
  EXPECT_EQ(value_of(doc, "double").text, "~");
  // A value left out and a written ~ are distinguishable: only the former is an empty plain node,
  // although ~ is Null.
  EXPECT_TRUE(value_of(doc, "empty").is_empty_plain());
  EXPECT_EQ(value_of(doc, "tilde").kind, Kind::Null);
  EXPECT_FALSE(value_of(doc, "tilde").is_empty_plain());
  EXPECT_EQ(value_of(doc, "count").kind, Kind::Int);
  EXPECT_EQ(value_of(doc, "count").i, -3);
  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, so the value
  // becomes a Float instead of wrapping or failing.
  EXPECT_EQ(value_of(doc, "big").kind, Kind::Float);
  EXPECT_EQ(value_of(doc, "zeros").kind, Kind::String);

  const Node& tagged = value_of(doc, "tagged");
  EXPECT_EQ(tagged.kind, Kind::String);
  // The !!str tag overrides the number that 12 would resolve to, while `plain` still says that no
  // quotes were written.
  EXPECT_TRUE(tagged.plain);
  EXPECT_EQ(tagged.text, "12");

  const Node& block = value_of(doc, "block");
  EXPECT_EQ(block.kind, Kind::String);
  EXPECT_FALSE(block.plain);
  EXPECT_EQ(block.text, "two\nlines\n");
  EXPECT_EQ(block.mark.line, 11u);
  EXPECT_EQ(value_of(doc, "folded").text, "a b");

  // Keys are nodes with their own marks.
  const Node& key = doc.entries[1].first;
  EXPECT_EQ(key.kind, Kind::String);
  EXPECT_TRUE(key.plain);
  EXPECT_EQ(key.mark.line, 2u);
  EXPECT_EQ(key.mark.column, 1u);
}

TEST(ParseYaml, CollectionsAndKeysOfAnyKind) {
  Node doc = parse_ok(
      "setup:\n"
      "  - name: Power\n"
      "    tags: [a, b]\n"
      "  - {}\n"
      "1: one\n"
      "null: nothing\n"
      "? [x, y]\n"
      ": pair\n");
  ASSERT_EQ(doc.entries.size(), 4u);
  const Node& setup = doc.entries[0].second;
  ASSERT_EQ(setup.kind, Kind::Seq);
  // A block sequence is marked at its first dash, and the mapping inside the item at its first
  // key, two columns further on: 3 and 5.
  EXPECT_EQ(setup.mark.line, 2u);
  EXPECT_EQ(setup.mark.column, 3u);
  ASSERT_EQ(setup.items.size(), 2u);
  const Node& phase = setup.items[0];
  EXPECT_EQ(phase.kind, Kind::Map);
  EXPECT_EQ(phase.mark.line, 2u);
  EXPECT_EQ(phase.mark.column, 5u);
  const Node& tags = value_of(phase, "tags");
  ASSERT_EQ(tags.items.size(), 2u);
  EXPECT_EQ(tags.items[1].text, "b");
  EXPECT_EQ(tags.mark.column, 11u);
  EXPECT_EQ(setup.items[1].kind, Kind::Map);
  EXPECT_TRUE(setup.items[1].entries.empty());

  // Keys resolve like values: an unquoted 1 is a UInt and null is a Null, not the strings "1" and
  // "null".
  EXPECT_EQ(doc.entries[1].first.kind, Kind::UInt);
  EXPECT_EQ(doc.entries[1].first.u, 1u);
  EXPECT_EQ(doc.entries[2].first.kind, Kind::Null);
  const Node& seq_key = doc.entries[3].first;
  ASSERT_EQ(seq_key.kind, Kind::Seq);
  EXPECT_EQ(seq_key.items.size(), 2u);
  EXPECT_EQ(doc.entries[3].second.text, "pair");
}

TEST(ParseYaml, NodesKeepTheirSpansAndStyles) {
  constexpr std::string_view text =
      "a: 'q'  # c\n"
      "b:\n"
      "  - x\n"
      "  - {k: \"v\"}\n"
      "c: |\n"
      "  text\n"
      "d: &n [1, 2]\n"
      "e: *n\n";
  const Node root = parse_ok(text);
  // `end` is exclusive, so end - begin is the length in bytes. The offsets only make sense against
  // the same text that was parsed.
  auto span = [&](const Node& n) { return std::string(text.substr(n.begin, n.end - n.begin)); };
  EXPECT_EQ(root.style, Style::Block);
  EXPECT_EQ(span(root.entries[0].first), "a");
  // The quotes belong to the span; the blanks and the comment after them do not.
  EXPECT_EQ(span(root.entries[0].second), "'q'");
  EXPECT_EQ(root.entries[0].second.style, Style::SingleQuoted);
  const Node& b = root.entries[1].second;
  EXPECT_EQ(b.style, Style::Block);
  EXPECT_EQ(span(b), "- x\n  - {k: \"v\"}");  // a block collection ends with its last child
  EXPECT_EQ(b.items[1].style, Style::Flow);
  EXPECT_EQ(b.items[1].entries[0].second.style, Style::DoubleQuoted);
  EXPECT_EQ(root.entries[2].second.style, Style::Literal);
  EXPECT_TRUE(span(root.entries[2].second).starts_with("|\n  text\n"));
  // An anchor or tag in front takes precedence over the node's own style: [1, 2] alone would be
  // Flow. The span then starts at the & sign.
  EXPECT_EQ(root.entries[3].second.style, Style::Decorated);
  EXPECT_EQ(span(root.entries[3].second), "&n [1, 2]");
  EXPECT_EQ(root.entries[4].second.style, Style::Alias);
  // An alias spans its own two characters, not the text of the node it copies.
  EXPECT_EQ(span(root.entries[4].second), "*n");
  EXPECT_EQ(parse_ok("a: !!str 1\n").entries[0].second.style, Style::Decorated);
  // Spans are bytes, past characters of several bytes too.
  constexpr std::string_view accented = "a: \u00B0C \u2014 ok\nb: x\n";
  const Node after_accents = parse_ok(accented);
  // The degree sign takes two bytes and the dash three, so x is at byte 17 although only 14
  // characters precede it.
  EXPECT_EQ(accented.substr(after_accents.entries[1].second.begin, 1), "x");
  EXPECT_EQ(after_accents.entries[0].second.end, accented.find('\n'));
  // Spans count from after a byte-order mark.
  EXPECT_EQ(parse_ok("\xEF\xBB\xBF" "a: 1\n").entries[0].second.begin, 3u);
}

TEST(ParseYaml, EmptyDocuments) {
  for (std::string_view text : {"", "# only a comment\n", "\n\n   \n"}) {
    Node n = parse_ok(text);
    EXPECT_TRUE(n.is_empty_plain()) << text;
    EXPECT_EQ(n.mark.line, 1u);
    EXPECT_EQ(n.mark.column, 1u);
  }
}

TEST(ParseYaml, AliasesAreCopies) {
  Node doc = parse_ok(
      "base: &b\n"
      "  timeout: 5s\n"
      "  list: [1, 2]\n"
      "copy: *b\n"
      "word: &w hello\n"
      "again: *w\n");
  const Node& base = value_of(doc, "base");
  const Node& copy = value_of(doc, "copy");
  ASSERT_EQ(copy.kind, Kind::Map);
  ASSERT_EQ(copy.entries.size(), 2u);
  EXPECT_EQ(copy.entries[1].second.items[1].u, 2u);
  EXPECT_EQ(value_of(copy, "timeout").mark.line, value_of(base, "timeout").mark.line);
  // The copy itself sits where the alias is.
  EXPECT_EQ(copy.mark.line, 4u);
  EXPECT_EQ(copy.mark.column, 7u);
  EXPECT_EQ(value_of(doc, "again").text, "hello");

  // Anchors inside a collection that keeps growing, and aliased keys.
  Node grown = parse_ok(
      "list: [&a [1, 2], *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
      "? &k {id: 7}\n"
      ": first\n"
      "*k : second\n");
  const Node& list = value_of(grown, "list");
  ASSERT_EQ(list.items.size(), 17u);
  for (const Node& item : list.items) {
    ASSERT_EQ(item.items.size(), 2u);
    EXPECT_EQ(item.items[1].u, 2u);
  }
  // The second and third keys are both {id: 7}. A count of 3 shows that the reader keeps entries
  // with equal keys apart, in order, rather than merging or rejecting them.
  ASSERT_EQ(grown.entries.size(), 3u);
  EXPECT_EQ(grown.entries[2].first.kind, Kind::Map);
  EXPECT_EQ(grown.entries[2].first.entries.at(0).second.u, 7u);
  EXPECT_EQ(grown.entries[2].second.text, "second");

  // Anchors in collections that closed while their parents kept growing
  // (and moved them), and a name given to a second node.
  std::string moved = "outer:\n  - [{k: &a [1, 2]}, &s text]\n";
  for (int i = 0; i < 40; ++i) moved += "  - [*a, *s, [x]]\n";
  moved += "name: &a first\nsecond: &a again\nlast: *a\n";
  Node doc2 = parse_ok(moved);
  const Node& outer = value_of(doc2, "outer");
  ASSERT_EQ(outer.items.size(), 41u);
  // Starts at 1 because item 0 defines the anchors and has a different shape from the 40 items
  // that use them.
  for (size_t i = 1; i < outer.items.size(); ++i) {
    ASSERT_EQ(outer.items[i].items.at(0).items.size(), 2u);
    EXPECT_EQ(outer.items[i].items[0].items[1].u, 2u);
    EXPECT_EQ(outer.items[i].items[1].text, "text");
  }
  // `a` is defined three times, as [1, 2], "first" and "again"; an alias takes the latest
  // definition before it.
  EXPECT_EQ(value_of(doc2, "last").text, "again");
}

TEST(ParseYaml, AliasErrors) {
  EXPECT_EQ(parse_error("a: *nope\n"), "unknown anchor at line 1 column 4");
  // An anchor is usable only after its node is complete.
  EXPECT_EQ(parse_error("&a [*a]\n"), "unknown anchor at line 1 column 5");

  // Exponential expansion stops at the node limit.
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Each round lists the previous anchor ten times. `a` holds 10 scalars, `b` stands for 100, and
  // `i` would stand for 10^9 if expansion were not stopped.
  for (char c = 'b'; c <= 'i'; ++c) {
    laughs += fmt::format("{}: &{} [*{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}, *{}]\n", c, c, char(c - 1),
                          char(c - 1), char(c - 1), char(c - 1), char(c - 1), char(c - 1), char(c - 1),
                          char(c - 1), char(c - 1), char(c - 1));
  }
  EXPECT_TRUE(parse_error(laughs).starts_with("repetition limit exceeded at line ")) << parse_error(laughs);

  // Alias copies may add at most expansion_factor times the text's size in
  // scalar bytes, and never more than max_expansion_bytes.
  EXPECT_EQ(expansion_budget(1000), 16000u);
  // 16 MiB times 16 is exactly the 256 MiB cap, so this is the largest text whose budget still
  // follows the factor.
  EXPECT_EQ(expansion_budget(16u << 20), 256u << 20);
  // Multiplying this size by the factor would overflow size_t; the result has to be the cap and
  // not a small wrapped number.
  EXPECT_EQ(expansion_budget(SIZE_MAX / 2), 256u << 20);
  const std::string ten = "a: &a 0123456789\nb: [*a, *a, *a]\n";  // 33 bytes
  YamlLimits budget;
  budget.expansion_factor = 1;
  EXPECT_EQ(parse_ok(ten, budget).entries.size(), 2u);  // 30 bytes copied
  budget.max_expansion_bytes = 29;
  // Two copies use 20 bytes and the third would bring the total to 30, above 29. The error points
  // at that third alias, in column 13.
  EXPECT_EQ(parse_error(ten, budget), "repetition limit exceeded at line 2 column 13");
  // Bytes inside copies count again when their anchor is aliased.
  budget = YamlLimits{};
  budget.expansion_factor = 1;
  // 40 bytes: 20 copied by b and 20 more by c.
  EXPECT_EQ(parse_ok("a: &a [0123456789]\nb: &b [*a, *a]\nc: *b\n", budget).entries.size(), 3u);
  EXPECT_EQ(parse_error("a: &a [0123456789]\nb: &b [*a, *a]\nc: [*b, *b, *b]\n", budget),
            "repetition limit exceeded at line 3 column 9");

  YamlLimits small;
  small.max_nodes = 10;
  // Keys and collections count as nodes: the root, key a, the list and its three numbers make 6,
  // key b makes 7, and the copied list adds 4. The total is 11, so a limit of 10 fails and 11
  // passes.
  EXPECT_EQ(parse_error("a: &a [1, 2, 3]\nb: *a\n", small), "repetition limit exceeded at line 2 column 4");
  small.max_nodes = 11;
  EXPECT_EQ(parse_ok("a: &a [1, 2, 3]\nb: *a\n", small).entries.size(), 2u);
}

TEST(ParseYaml, SizeAndDepthLimits) {
  YamlLimits limits;
  limits.max_bytes = 10;
  EXPECT_EQ(parse_error("key: value\n", limits), "document is too large (11 bytes, the limit is 10)");
  // Without the line feed the text is exactly 10 bytes, so the limit is inclusive.
  EXPECT_EQ(parse_ok("key: value", limits).entries.size(), 1u);

  // The default depth: 256 nested collections read, 257 do not.
  std::string ok_text = std::string(256, '[') + std::string(256, ']');
  EXPECT_EQ(parse_ok(ok_text).kind, Kind::Seq);
  std::string deep = std::string(257, '[') + std::string(257, ']');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 257");
  // Far deeper input fails the same way without exhausting the stack.
  std::string very_deep = std::string(1 << 20, '[');
  // The brackets are never closed, yet the depth error is reported rather than a missing ']',
  // since parsing stops at bracket 257.
  EXPECT_EQ(parse_error(very_deep), "recursion limit exceeded at line 1 column 257");

  // Block nesting counts too.
  limits = YamlLimits{};
  limits.max_depth = 2;
  // Only collections count towards the depth: two nested mappings fit a limit of 2 with the scalar
  // 1 below them. In the next case the dash opens a third level.
  EXPECT_EQ(parse_ok("a:\n  b: 1\n", limits).kind, Kind::Map);
  EXPECT_EQ(parse_error("a:\n  b:\n    - 1\n", limits), "recursion limit exceeded at line 3 column 5");

  // Aliases cannot build a tree deeper than the limit.
  limits.max_depth = 3;
  // The anchored [[1]] is two levels deep. Inside the root mapping and another list it would reach
  // level 4; directly under the root, as in the next case, it reaches exactly 3.
  EXPECT_EQ(parse_error("a: &a [[1]]\nb: [*a]\n", limits), "recursion limit exceeded at line 2 column 5");
  EXPECT_EQ(parse_ok("a: &a [[1]]\nb: *a\n", limits).entries.size(), 2u);
}

TEST(ParseYaml, ParserErrorsCarryPositionAndContext) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (Case c : {
           Case{"key: [1, 2\n",
                "did not find expected ',' or ']' at line 2 column 1, while parsing a flow sequence at line 1 "
                "column 6"},
           Case{"a:\n  - x\n y: z\n",
                "did not find expected key at line 3 column 2, while parsing a block mapping at line 1 column 1"},
           Case{"a: b\n c: d\n", "mapping values are not allowed in this context at line 2 column 3"},
           Case{"a: \"open\n",
                "found unexpected end of stream at line 2 column 1, while scanning a quoted scalar at line 1 "
                "column 4"},
           Case{"a: \x01\n", "control characters are not allowed at line 1 column 4"},
           Case{"x: 1\nb: \xff\n", "invalid leading UTF-8 octet at line 2 column 4"},
       }) {
    EXPECT_EQ(parse_error(c.text), c.error) << c.text;
  }
}

// A leading UTF-8 byte-order mark is skipped, in any style and with any
// line ends; positions are those of the text without it.
TEST(ParseYaml, LeadingByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  // `first_key_column` is 2 for the flow texts because the opening brace takes column 1; the mark
  // itself does not count the three bytes of the byte-order mark.
  struct Case {
    std::string text;
    size_t entries;
    uint32_t first_key_column;
  } loaded[] = {
      {bom + "name: a\nversion: '1'\n", 2, 1},
      {bom + "{name: a, version: '1'}\n", 2, 2},
      {bom + "name: a\r\nversion: '1'\r\nmain:\r\n  - x\r\n", 3, 1},
      {bom + "{name: a,\r\n version: '1'}\r\n", 2, 2},
      {bom + "# comment first\nname: a\n", 1, 1},
      {bom + "---\nname: a\n", 1, 1},
  };
  for (const Case& c : loaded) {
    Node doc = parse_ok(c.text);
    ASSERT_EQ(doc.kind, Kind::Map) << c.text;
    EXPECT_EQ(doc.entries.size(), c.entries) << c.text;
    EXPECT_EQ(doc.entries[0].first.text, "name");
    EXPECT_EQ(doc.entries[0].first.mark.column, c.first_key_column) << c.text;
  }
  const Node crlf = parse_ok(bom + "a: 1\r\nb: x\r\n");
  EXPECT_EQ(value_of(crlf, "b").mark.line, 2u);
  EXPECT_EQ(value_of(crlf, "b").mark.column, 4u);
  EXPECT_TRUE(parse_ok(bom).is_empty_plain());
  EXPECT_EQ(parse_error(bom + "a: \xff\n"), "invalid leading UTF-8 octet at line 1 column 4");
  EXPECT_EQ(parse_error(bom + "a: 1\n b: 2\n"), "mapping values are not allowed in this context at line 2 column 3");
  EXPECT_EQ(parse_error(bom + "a:\n  - x\n y: z\n"),
            "did not find expected key at line 3 column 2, while parsing a block mapping at line 1 column 1");
}

TEST(ParseYaml, MoreThanOneDocument) {
  EXPECT_EQ(parse_error("a: 1\n---\nb: 2\n"),
            "deserializing from YAML containing more than one document is not supported");
  // Explicit start and end markers around a single document are accepted; the end marker alone
  // does not begin a second one.
  EXPECT_EQ(parse_ok("--- 1\n...\n").u, 1u);
}

// Bytes that operator new handed out while counting is on (this thread).
thread_local bool counting_allocations = false;
// A running total: deletes do not lower it, so it measures the work of copying and not peak
// memory.
thread_local size_t allocated_bytes = 0;

// A document of phase entries of about `bytes` characters.
std::string phases_document(size_t bytes) {
  std::string text = "name: Big\nversion: '1'\nmain:\n";
  // The size is tested before an entry is added, so the text ends with a complete entry and may
  // exceed `bytes` by less than one entry.
  for (int i = 0; text.size() < bytes; ++i) {
    text += fmt::format(
        "  - name: Phase {0}\n"
        "    timeout: 30s\n"
        "    measurements:\n"
        "      - name: m{0}\n"
        "        validators: [{{operator: '>=', expected_value: {0}.5}}]\n"
        "    description: |\n"
        "      Line one of {0}\n"
        "      Line two\n",
        i);
  }
  return text;
}

// A procedure-sized document (about 1 MB) reads in linear work: the tree
// builder allocates about twice as much for twice the text (a builder that
// copies what it has built so far for each entry allocates four times as
// much). Counted in bytes, not timed, so the figure does not depend on the
// machine.
TEST(ParseYaml, LargeDocumentIsReadInLinearWork) {
  // Counting is on only around the parse. The text is built before the call, so its own
  // allocations stay out of the figure, and the total is reset so that runs do not add up.
  auto parse_counted = [](const std::string& text, size_t& bytes) {
    allocated_bytes = 0;
    counting_allocations = true;
    Node doc = parse_ok(text);
    counting_allocations = false;
    bytes = allocated_bytes;
    return doc;
  };
  size_t half = 0;
  size_t full = 0;
  (void)parse_counted(phases_document(1u << 19), half);
  Node doc = parse_counted(phases_document(1u << 20), full);
  const Node& main = value_of(doc, "main");
  // An entry with a four-digit index takes 196 bytes, so 2^20 bytes give a little over 5300
  // entries. This guards against measuring a document that was cut short.
  ASSERT_GT(main.items.size(), 5000u);
  EXPECT_EQ(value_of(main.items.back(), "timeout").text, "30s");
  // Avoids dividing by zero, and fails if the counting operator new was not in effect.
  ASSERT_GT(half, 0u);
  // Linear work gives a ratio near 2 and quadratic work one near 4; 2.5 leaves some room for
  // buffers that grow in steps.
  EXPECT_LT(static_cast<double>(full) / static_cast<double>(half), 2.5) << half << " then " << full << " bytes";
}

}  // namespace
}  // namespace zr::doc

// Counts what the tests above ask for; otherwise the ordinary allocation.
void* operator new(std::size_t size) {
  if (zr::doc::counting_allocations) zr::doc::allocated_bytes += size;
  // malloc(0) may return null, which would look like exhausted memory, so a request for zero bytes
  // asks for one.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory now comes from malloc, so both forms of delete have to be replaced too and hand it to
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
