/*
 * Checks the JSON output of both writers against exact expected text. A small helper covers string
 * escaping. One sample tree then drives the rest: it is written compact and pretty, streamed call
 * by call through JsonWriter, and parsed back and rewritten. The compact and pretty constants
 * spell out that tree's text, so a change to the tree means changing both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "doc/json.h"

namespace zr::doc {
namespace {

std::string escaped(std::string_view v) {
  std::string out;
  append_json_string(out, v);
  return out;
}

TEST(JsonWriter, StringEscapes) {
  std::string controls;
  // The controls include byte 0, which survives because std::string carries its length; a C string
  // literal would stop there.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  EXPECT_EQ(escaped(controls),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c"
            "\\u001d\\u001e\\u001f\"");
  EXPECT_EQ(escaped("say \"hi\" \\ bye /"), R"("say \"hi\" \\ bye /")");
  // DEL (0x7F) lies above the control range that gets escaped and below 0x80, so it is copied raw.
  EXPECT_EQ(escaped("\x7F"), "\"\x7F\"");
  // Non-ASCII stays raw UTF-8: 2-, 3- and 4-byte forms, U+2028 included.
  EXPECT_EQ(escaped("caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80"), "\"caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80\"");
  EXPECT_EQ(escaped(""), "\"\"");
  // Appending must keep what the string already holds, as callers build output piece by piece.
  std::string out = "x";
  append_json_string(out, "a");
  EXPECT_EQ(out, "x\"a\"");
}

TEST(JsonWriter, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // One U+FFFD per maximal ill-formed subpart: a stray continuation byte, an
  // overlong lead, an encoded surrogate, a sequence cut off by the end.
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(escaped("a\x80z"), "\"a" + fffd + "z\"");
  // 0xC0 can't start a sequence and 0xAF is a stray continuation byte, so each is replaced on its
  // own.
  EXPECT_EQ(escaped("\xC0\xAF"), "\"" + fffd + fffd + "\"");
  // After 0xED the second byte may go up to 0x9F. 0xA0 fails, so only the lead is consumed, and
  // the two bytes left over are then strays: three replacements.
  EXPECT_EQ(escaped("\xED\xA0\x80"), "\"" + fffd + fffd + fffd + "\"");
  EXPECT_EQ(escaped("\xF4\x90\x80\x80"), "\"" + fffd + fffd + fffd + fffd + "\"");
  // 0xE2 0x82 is a valid start that runs out of input at the third byte, so both bytes share one
  // replacement.
  EXPECT_EQ(escaped("ok\xE2\x82"), "\"ok" + fffd + "\"");
  EXPECT_EQ(escaped("\xF0\x9F\x98"), "\"" + fffd + "\"");
  // What is written always reads back.
  EXPECT_TRUE(parse_json(escaped("\xFF\xFE\xC3")).has_value());
}

// A tree with every kind, nesting and empty containers.
Node sample() {
  Node inner = Node::map();
  inner.add("empty_map", Node::map());
  inner.add("empty_list", Node::seq());
  inner.add("deep", Node::seq().push(Node::seq().push(Node::u64(1))).push(Node::map().add("k", Node::null())));
  Node root = Node::map();
  root.add("name", Node::string("Demo \"1\""));
  root.add("ok", Node::boolean(true));
  root.add("off", Node::boolean(false));
  root.add("none", Node::null());
  // The two integer extremes: the first fits only an unsigned 64-bit value, the second only a
  // signed one.
  root.add("u", Node::u64(std::numeric_limits<uint64_t>::max()));
  root.add("i", Node::i64(std::numeric_limits<int64_t>::min()));
  root.add("floats", Node::seq()
                         .push(Node::f64(5))
                         .push(Node::f64(-0.0))
                         .push(Node::f64(1e16))
                         .push(Node::f64(1.5e-7))
                         .push(Node::f64(0.00001))
                         .push(Node::f64(std::numeric_limits<double>::infinity()))
                         .push(Node::f64(std::numeric_limits<double>::quiet_NaN())));
  root.add("inner", std::move(inner));
  return root;
}

constexpr const char* kSampleCompact =
    R"({"name":"Demo \"1\"","ok":true,"off":false,"none":null,"u":18446744073709551615,)"
    R"("i":-9223372036854775808,"floats":[5.0,-0.0,1e+16,1.5e-7,0.00001,null,null],)"
    R"("inner":{"empty_map":{},"empty_list":[],"deep":[[1],{"k":null}]}})";

// Two spaces per level. Empty containers stay on one line, because the line break before the
// closing bracket is written only when there are children.
constexpr const char* kSamplePretty = R"({
  "name": "Demo \"1\"",
  "ok": true,
  "off": false,
  "none": null,
  "u": 18446744073709551615,
  "i": -9223372036854775808,
  "floats": [
    5.0,
    -0.0,
    1e+16,
    1.5e-7,
    0.00001,
    null,
    null
  ],
  "inner": {
    "empty_map": {},
    "empty_list": [],
    "deep": [
      [
        1
      ],
      {
        "k": null
      }
    ]
  }
})";

TEST(JsonWriter, CompactAndPrettyLayout) {
  const Node root = sample();
  EXPECT_EQ(write_json(root), kSampleCompact);
  EXPECT_EQ(write_json(root, /*pretty=*/true), kSamplePretty);
  EXPECT_EQ(write_json(Node::map(), true), "{}");
  EXPECT_EQ(write_json(Node::seq(), true), "[]");
  EXPECT_EQ(write_json(Node::string("x"), true), "\"x\"");
  std::string out = "prefix ";
  append_json(out, Node::seq().push(Node::u64(1)).push(Node::u64(2)));
  EXPECT_EQ(out, "prefix [1,2]");
}

TEST(JsonWriter, KeysThatAreNotStrings) {
  Node m = Node::map();
  // Entries go in directly because add() can only make String keys.
  m.entries.emplace_back(Node::u64(7), Node::u64(1));
  m.entries.emplace_back(Node::i64(-2), Node::u64(2));
  m.entries.emplace_back(Node::boolean(true), Node::u64(3));
  m.entries.emplace_back(Node::null(), Node::u64(4));
  m.entries.emplace_back(Node::f64(2.5), Node::u64(5));
  m.entries.emplace_back(Node::string("a\"b"), Node::u64(6));
  // A sequence key is first written as JSON, ["x"], and that text is then escaped as a string,
  // giving "[\"x\"]".
  m.entries.emplace_back(Node::seq().push(Node::string("x")), Node::u64(7));
  EXPECT_EQ(write_json(m), R"({"7":1,"-2":2,"true":3,"null":4,"2.5":5,"a\"b":6,"[\"x\"]":7})");
}

// Streams `n` through JsonWriter's own calls, value by value.
void stream(JsonWriter& w, const Node& n) {
  switch (n.kind) {
    case Kind::Null: w.null(); break;
    case Kind::Bool: w.boolean(n.b); break;
    case Kind::UInt: w.u64(n.u); break;
    case Kind::Int: w.i64(n.i); break;
    case Kind::Float: w.f64(n.f); break;
    case Kind::String: w.string(n.text); break;
    case Kind::Seq:
      w.begin_array();
      for (const Node& item : n.items) stream(w, item);
      w.end_array();
      break;
    case Kind::Map:
      w.begin_object();
      for (const auto& [k, v] : n.entries) {
        // Relies on String keys, as add() makes them; a key of another in-memory kind has an empty
        // text and would lose its name.
        w.key(k.text);
        stream(w, v);
      }
      w.end_object();
      break;
  }
}

TEST(JsonWriter, StreamingGivesTheSameTextAsTheTreeWriter) {
  const Node root = sample();
  for (bool pretty : {false, true}) {
    JsonWriter w(pretty);
    stream(w, root);
    EXPECT_EQ(w.text(), write_json(root, pretty)) << "pretty=" << pretty;

    // node() and raw() in the middle of a stream.
    JsonWriter mixed(pretty);
    mixed.begin_object();
    for (const auto& [k, v] : root.entries) {
      mixed.key(k.text);
      if (k.text == "inner") {
        // node() starts at the writer's current nesting depth, so in pretty mode the subtree's
        // lines are indented as if streamed.
        mixed.node(v);
      } else if (k.text == "ok") {
        // raw() copies its text unchecked, but still uses up the pending key, so the next key()
        // call is legal.
        mixed.raw("true");
      } else {
        stream(mixed, v);
      }
    }
    mixed.end_object();
    EXPECT_EQ(std::move(mixed).take(), write_json(root, pretty)) << "pretty=" << pretty;
  }

  JsonWriter top;
  top.node(root);
  EXPECT_EQ(top.text(), kSampleCompact);
}

TEST(JsonWriter, ReadBackGivesTheSameTree) {
  const std::string text = write_json(sample(), true);
  Result<Node> back = parse_json(text);
  // Stops the test here on a parse failure, before the result is dereferenced below.
  ASSERT_TRUE(back.has_value()) << back.error();
  // Non-finite floats were written as null; everything else is unchanged.
  EXPECT_EQ(write_json(*back, true), text);
}

}  // namespace
}  // namespace zr::doc
