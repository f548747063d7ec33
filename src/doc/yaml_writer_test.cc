/*
 * Builds Node trees in memory, writes them with write_yaml and checks the text, the tree read back
 * from it, or both. Exact-text tests pin the layout and the choice between plain, quoted and
 * literal forms; round-trip tests cover values whose precise spelling matters less than getting
 * the same value back. expect_same does the comparison by recursing through both trees, and
 * expect_round_trip combines writing, reading and comparing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "doc/yaml.h"
#include "decode_helpers.h"

namespace zr::doc {
namespace {

// Equal values: kinds, numbers, texts of Strings and structure (marks, plain
// flags and the literal text of non-String scalars aside).
void expect_same(const Node& want, const Node& got, const std::string& where) {
  // ASSERT returns from this call only, so a mismatch deep in the tree ends that branch while the
  // callers go on to its siblings. Comparing kinds first also keeps the switch from reading a
  // field that `got` does not use.
  ASSERT_EQ(want.kind, got.kind) << where;
  switch (want.kind) {
    case Kind::Null: break;
    case Kind::Bool: EXPECT_EQ(want.b, got.b) << where; break;
    case Kind::UInt: EXPECT_EQ(want.u, got.u) << where; break;
    case Kind::Int: EXPECT_EQ(want.i, got.i) << where; break;
    case Kind::Float:
      // NaN is unequal to itself, so it needs its own test.
      if (std::isnan(want.f)) {
        EXPECT_TRUE(std::isnan(got.f)) << where;
      } else {
        EXPECT_EQ(want.f, got.f) << where;
        // 0.0 == -0.0 holds, so a lost minus sign would show only here.
        EXPECT_EQ(std::signbit(want.f), std::signbit(got.f)) << where;
      }
      break;
    case Kind::String: EXPECT_EQ(want.text, got.text) << where; break;
    case Kind::Seq:
      // Has to be fatal: the loop indexes both lists by the size of `want`.
      ASSERT_EQ(want.items.size(), got.items.size()) << where;
      for (size_t i = 0; i < want.items.size(); ++i) expect_same(want.items[i], got.items[i], where);
      break;
    case Kind::Map:
      ASSERT_EQ(want.entries.size(), got.entries.size()) << where;
      // Entries are paired by position, so a changed order counts as a difference even when the
      // same keys are present.
      for (size_t i = 0; i < want.entries.size(); ++i) {
        expect_same(want.entries[i].first, got.entries[i].first, where);
        expect_same(want.entries[i].second, got.entries[i].second, where);
      }
      break;
  }
}

void expect_round_trip(const Node& n) {
  std::string yaml = write_yaml(n);
  ASSERT_TRUE(yaml.ends_with('\n')) << yaml;
  // The written text is passed as `where`, so a mismatch prints the YAML that caused it.
  expect_same(n, test::yaml(yaml), yaml);
}

TEST(WriteYaml, BlockLayout) {
  Node phase = Node::map();
  phase.add("name", Node::string("Power on"));
  phase.add("retry", Node::map().add("count", Node::u64(3)));
  // The inner list starts on the dash line of its parent, giving "- - -1", and its second item
  // lines up with the inner dash, two columns further in.
  phase.add("tags", Node::seq().push(Node::string("a")).push(Node::seq().push(Node::i64(-1)).push(Node::null())));
  phase.add("empty_map", Node::map());
  phase.add("empty_list", Node::seq());
  Node doc = Node::map();
  doc.add("name", Node::string("Demo"));
  // The version is a String that looks like a number; unquoted it would be read back as a Float.
  // The key "on" below is likewise quoted.
  doc.add("version", Node::string("1.10"));
  doc.add("main", Node::seq().push(std::move(phase)).push(Node::string("second")));
  doc.add("ratio", Node::f64(0.25));
  doc.add("on", Node::boolean(false));
  EXPECT_EQ(write_yaml(doc),
            "name: Demo\n"
            "version: \"1.10\"\n"
            "main:\n"
            "  - name: Power on\n"
            "    retry:\n"
            "      count: 3\n"
            "    tags:\n"
            "      - a\n"
            "      - - -1\n"
            "        - null\n"
            "    empty_map: {}\n"
            "    empty_list: []\n"
            "  - second\n"
            "ratio: 0.25\n"
            "\"on\": false\n");
  expect_round_trip(doc);
}

TEST(WriteYaml, RootScalarsAndEmptyCollections) {
  EXPECT_EQ(write_yaml(Node::map()), "{}\n");
  EXPECT_EQ(write_yaml(Node::seq()), "[]\n");
  EXPECT_EQ(write_yaml(Node::null()), "null\n");
  EXPECT_EQ(write_yaml(Node::string("x")), "x\n");
  EXPECT_EQ(write_yaml(Node::string("a\nb")), "|-\n  a\n  b\n");
  // The string "..." is a document end marker when it stands bare at the start of a line, and "
  // a\nb" needs an indentation indicator, so both would be lost or altered in a careless plain or
  // literal form.
  for (const Node& n : {Node::map(), Node::seq(), Node::null(), Node::string(""), Node::string("..."),
                        Node::string("a\nb\n"), Node::string(" a\nb"), Node::u64(7)}) {
    expect_round_trip(n);
  }
}

TEST(WriteYaml, StringForms) {
  struct Case {
    std::string text;
    std::string written;  // the value after "k: "
  };
  // Chomping follows the trailing line feeds: none gives "-", one gives no sign, more give "+".
  // For "  a\nb" the content indent is 2 and the text brings two spaces of its own, so the first
  // line starts with four; the 2 in "|2-" tells the reader that only two of them are indentation.
  // Texts of line feeds alone, or with a carriage return or control character, fall back to
  // quotes.
  for (const Case& c : std::vector<Case>{
           {"plain text", "plain text\n"},
           {"", "\"\"\n"},
           {"1.10", "\"1.10\"\n"},
           {"true", "\"true\"\n"},
           {"~", "\"~\"\n"},
           {"a: b", "\"a: b\"\n"},
           {"say \"hi\" \\ there ", "\"say \\\"hi\\\" \\\\ there \"\n"},
           {std::string("\t\r\0\x01\x7f", 5), "\"\\t\\r\\0\\x01\\x7F\"\n"},
           {"\xc2\x85|\u2028|\u2029|\xef\xbb\xbf|\xc2\x9f|é", "\"\\u0085|\\u2028|\\u2029|\\uFEFF|\\x9F|é\"\n"},
           {"bad\xff", "\"bad\xef\xbf\xbd\"\n"},
           {"a\nb", "|-\n  a\n  b\n"},
           {"a\nb\n", "|\n  a\n  b\n"},
           {"a\nb\n\n", "|+\n  a\n  b\n\n"},
           {"  a\nb", "|2-\n    a\n  b\n"},
           {"\n\n  x", "|2-\n\n\n    x\n"},
           {"\n\nlead", "|-\n\n\n  lead\n"},
           {"trailing  \nspaces\n", "|\n  trailing  \n  spaces\n"},
           {"a\r\nb", "\"a\\r\\nb\"\n"},
           {"a\n\x01", "\"a\\n\\x01\"\n"},
           {"a\u2028\nb", "\"a\\u2028\\nb\"\n"},
           {"\n", "\"\\n\"\n"},
           {"\n\n", "\"\\n\\n\"\n"},
       }) {
    Node doc = Node::map().add("k", Node::string(c.text));
    EXPECT_EQ(write_yaml(doc), "k: " + c.written) << c.text;
  }
}

TEST(WriteYaml, TextsRoundTripAsStrings) {
  std::vector<std::string> texts = {
      "", " ", "  ", "1.10", "10", "-3", "0x1F", "1e3", ".inf", ".nan", "true", "False", "yes", "~", "null",
      "NULL", "#x", "a #x", "a: b", "a:", "- x", "-", "? x", "[1, 2]", "{a: 1}", "&a", "*a", "!x", "|", ">",
      "%YAML", "@x", "`x", "'q'", "\"q\"", "multi\nline", "\n\nlead", "trail\n\n", "\n", "\n\n\n", " \n ",
      "\ttab", "tab\t", "a\tb\nc\td", "\tx\ny", "unicode é 日本 🚀", "\u2028", "x\u2029y", "\xc2\x85",
      "back\\slash", "it's \"quoted\"", "---", "--- x", "...", "... x", "a\n---\nb", "a\n...\n", "<<",
      "  \nx", "a\n  \n", "a\n   ", "\r", "a\rb", std::string(1, '\0'), "a\n#b\n- c\n", "1:30", "2024-01-31",
      std::string(5000, 'x'), std::string(3000, 'y') + "\n" + std::string(3000, 'z')};
  // The places differ in code path: a mapping value goes through write_value, a list item through
  // write_compact, and a key has to fit on one line or become an explicit "? " key. The texts of
  // 5000 and 6001 characters take that last route.
  for (const std::string& t : texts) {
    Node doc = Node::map();
    doc.add("value", Node::string(t));
    doc.add(t, Node::string("as key"));
    doc.add("list", Node::seq().push(Node::string(t)).push(Node::map().add("k", Node::string(t))));
    std::string yaml = write_yaml(doc);
    Node back = test::yaml(yaml);
    expect_same(doc, back, yaml);
  }
}

TEST(WriteYaml, NumbersBoolsNullsRoundTrip) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Node doc = Node::map();
  Node floats = Node::seq();
  // The list includes the smallest subnormal and the largest finite double. Whole values such as
  // 5.0 matter too: written as a bare 5 they would come back as integers and fail the kind
  // comparison.
  for (double f : {0.0, -0.0, 5.0, -3.0, 0.1, 0.25, 1e16, 1.5e-7, 1e-300, 5e-324, 1.7976931348623157e308, kInf,
                   -kInf, std::numeric_limits<double>::quiet_NaN(), 123456.789}) {
    floats.push(Node::f64(f));
  }
  doc.add("floats", std::move(floats));
  // The Int samples are negative because a non-negative integer is read back as UInt, which
  // expect_same treats as a different kind.
  doc.add("ints", Node::seq()
                      .push(Node::u64(0))
                      .push(Node::u64(UINT64_MAX))
                      .push(Node::i64(-1))
                      .push(Node::i64(INT64_MIN)));
  doc.add("bools", Node::seq().push(Node::boolean(true)).push(Node::boolean(false)));
  doc.add("nulls", Node::seq().push(Node::null()).push(Node::null()));
  expect_round_trip(doc);
}

TEST(WriteYaml, NestedStructuresAndKeysOfAnyKind) {
  Node deep = Node::string("leaf");
  // Even rounds wrap the value in a list and odd rounds in a mapping, 20 of each, so the root is a
  // mapping. The 1 after each nested value in a list shows that the indentation returns to the
  // right level.
  for (int i = 0; i < 40; ++i) {
    deep = (i % 2) ? Node::map().add("k", std::move(deep)) : Node::seq().push(std::move(deep)).push(Node::u64(1));
  }
  expect_round_trip(deep);

  Node doc = Node::map();
  doc.add("a\nb", Node::string("newline key"));
  doc.add(std::string(2000, 'k'), Node::string("long key"));
  // The key limit applies to the written form: 1500 control characters become four characters each
  // plus two quotes, 6002 in total, well over 1000, so an explicit key is used.
  doc.add(std::string(1500, '\x01'), Node::map().add("x", Node::u64(1)));
  // Keys that are not strings are placed in `entries` directly. The mapping and the filled list
  // need the "? " form, while the empty list fits on the line as "[]: {}".
  doc.entries.emplace_back(Node::u64(1), Node::string("int key"));
  doc.entries.emplace_back(Node::null(), Node::seq().push(Node::u64(2)));
  doc.entries.emplace_back(Node::seq().push(Node::string("x")).push(Node::string("y z")), Node::string("seq key"));
  doc.entries.emplace_back(Node::map().add("m", Node::string("1\n2")), Node::map().add("v", Node::null()));
  doc.entries.emplace_back(Node::seq(), Node::map());
  doc.add("seq of maps", Node::seq()
                             .push(Node::map().add("x", Node::u64(1)).add("y", Node::seq().push(Node::u64(2))))
                             .push(Node::map().add("lit", Node::string(" a\nb\n\n"))));
  expect_round_trip(doc);
}

}  // namespace
}  // namespace zr::doc
