/*
 * Runs patch_yaml() on small texts and compares the results byte for byte, so a lost comment or
 * blank line fails a test just as a wrong value does. patched() parses the texts and passes the
 * trees on. One table holds edits that must succeed, another holds refusals with their exact
 * messages, and two shorter tests cover an unchanged meaning and the drop_unknown option.
 */
#include "editor/yaml_patch/patch.h"

#include <gtest/gtest.h>

#include <string>

#include "doc/yaml.h"
#include "editor/yaml_patch/align.h"

namespace zr::editor::yaml_patch {
namespace {

// A parse failure is recorded without stopping, because gtest's ASSERT macros cannot be used in a
// function that returns a value; the caller then goes on with an empty node.
doc::Node tree(std::string_view text) {
  auto n = doc::parse_yaml(text);
  EXPECT_TRUE(n) << n.error();
  return n ? *n : doc::Node{};
}

// `old` patched from what `before` means to what `after` means; `before`
// empty: the old text means what it says.
Result<std::string> patched(std::string_view old, std::string_view after, std::string_view before = {},
                            PatchOptions options = {}) {
  // The first tree must come from the very text being patched, since the patcher cuts that text at
  // the offsets stored in the tree's nodes.
  return patch_yaml(old, tree(old), tree(before.empty() ? old : before), tree(after), options);
}

struct Case {
  const char* what;
  const char* old;
  const char* after;
  const char* expected;
  const char* before = "";
};

TEST(PatchYaml, ChangesOnlyTheLinesOfWhatChanged) {
  // In the moved-item case, A was first and so has no leading text of its own; placed second, it
  // gets one blank line, copied from B. B, now first, loses its leading text. In the last case z
  // is inserted before the removed a, and as the first piece it follows the existing dash
  // directly.
  const Case cases[] = {
      {"a scalar keeps its quoting, its comment and the lines around it",
       "# head\nname: Demo  # the name\n\nversion: '1.0'\ncount: 0x10\n",
       "name: Demo Two\nversion: '1.1'\ncount: 16\n",
       "# head\nname: Demo Two  # the name\n\nversion: '1.1'\ncount: 0x10\n"},
      {"a new entry goes after the entry before it, at its neighbours' column",
       "a: 1\n\nb:\n    x: 1 # one\n    z: 3\n",
       "a: 1\nb:\n  x: 1\n  m: {k: v}\n  z: 3\n",
       "a: 1\n\nb:\n    x: 1 # one\n    m:\n      k: v\n    z: 3\n"},
      {"a new section gets the blank line its neighbours have",
       "a: 1\n\nb: 2\n# end\n",
       "a: 1\nb: 2\nc: 3\n",
       "a: 1\n\nb: 2\n\nc: 3\n# end\n"},
      {"a removed entry takes its lines and the comment above it",
       "a: 1\n# about b\nb:\n  - x\nc: 3  # c\n",
       "a: 1\nc: 3\n",
       "a: 1\nc: 3  # c\n"},
      {"what the text leaves implicit and the edit does not touch stays implicit",
       "c:\n  name: A\n",
       "c:\n  name: B\n  required: false\n",
       "c:\n  name: B\n",
       "c:\n  name: A\n  required: false\n"},
      {"a key the meaning does not hold stays",
       "a: 1\nextra: keep  # mine\nb: 2\n",
       "a: 1\nb: 3\n",
       "a: 1\nextra: keep  # mine\nb: 3\n",
       "a: 1\nb: 2\n"},
      {"a moved item keeps its own lines; a new one takes its neighbours' layout",
       "l:\n  - name: A\n    v: 1  # one\n\n  - name: B\n\n  - name: C\n",
       "l:\n  - name: B\n  - name: A\n    v: 1\n  - name: New\n  - name: C\n",
       "l:\n  - name: B\n\n  - name: A\n    v: 1  # one\n\n  - name: New\n\n  - name: C\n"},
      {"a removed item takes its lines; an item's changed entry keeps the rest",
       "l:\n- name: A\n- name: B  # b\n  v: 1\n- name: C\n",
       "l:\n- name: B\n  v: 2\n- name: C\n",
       "l:\n- name: B  # b\n  v: 2\n- name: C\n"},
      {"a flow collection is written anew in flow style",
       "d: [a, b]  # deps\ne: {x: 1}\n",
       "d: [a, 'c, d']\ne: {x: 1, w: [2]}\n",
       "d: [a, \"c, d\"]  # deps\ne: {x: 1, w: [2]}\n"},
      {"a value of another kind replaces the old one's lines",
       "a: 1\nb: x  # was a text\nc: |\n  two\n  lines\n\nd: 4\n",
       "a: 1\nb:\n  k: v\nc: one line\nd: 4\n",
       "a: 1\nb:\n  k: v\nc: one line\n\nd: 4\n"},
      {"a removed first key of an item hands the dash to the next one",
       "l:\n  - key: k\n    name: N\n",
       "l:\n  - name: N\n",
       "l:\n  - name: N\n"},
      {"a text of several lines in place of a plain one becomes a block",
       "d: one\nx: 1\n",
       "d: \"one\\ntwo\"\nx: 1\n",
       "d: |-\n  one\n  two\nx: 1\n"},
      {"new quoted texts are single-quoted in a file that mostly is",
       "a: '>='\nb: 'x'\n",
       "a: '>='\nb: 'x'\nc: '>'\n",
       "a: '>='\nb: 'x'\nc: '>'\n"},
      {"an empty item has its place after the item before it",
       "l:\n  - a\n  # n\n  -\n  -\nz: 1\n",
       "l: [a, b, null]\nz: 2\n",
       "l:\n  - a\n  # n\n  - b\n  -\nz: 2\n"},
      {"the first entries of a map can be removed and inserted",
       "m:\n  - a: 1\n    b: 2\n",
       "m:\n  - z: 0\n    b: 2\n",
       "m:\n  - z: 0\n    b: 2\n"},
  };
  for (const Case& c : cases) {
    auto text = patched(c.old, c.after, c.before);
    ASSERT_TRUE(text) << c.what << ": " << text.error();
    EXPECT_EQ(*text, c.expected) << c.what;
    // What the patched text says is what was asked for.
    if (!*c.before) {
      // With a separate `before`, the text may rightly differ from `after`: it keeps `extra`,
      // which `after` lacks, and leaves out an implicit `required: false`.
      EXPECT_TRUE(same_node(tree(*text), tree(c.after))) << c.what;
    }
  }
}

// `before` and `after` are equal at the root, so value() returns before collecting an edit and the
// uneven spacing in the flow sequence survives.
TEST(PatchYaml, AnUnchangedMeaningLeavesTheTextAlone) {
  const char* old = "# c\nb: 010  # octal-looking text\na: [x,   y]\n";
  EXPECT_EQ(*patched(old, "b: '010'\na: [x, y]\n"), old);
}

TEST(PatchYaml, DropsKeysNobodyKnowsOnlyWhenAsked) {
  const char* old = "name: A\nkey: a\nv: 1\n";
  EXPECT_EQ(*patched(old, "name: B\nv: 1\n", "name: A\nv: 1\n"), "name: B\nkey: a\nv: 1\n");
  // The name has to change here as well: with equal trees value() would return before map() looks
  // for unknown keys, and `key` would stay.
  EXPECT_EQ(*patched(old, "name: B\nv: 1\n", "name: A\nv: 1\n", {.drop_unknown = true}), "name: B\nv: 1\n");
}

TEST(PatchYaml, RefusesWhatItCannotPlace) {
  const struct {
    const char* old;
    const char* after;
    const char* error;
  } cases[] = {
      {"a: &x 1\nb: *x\n", "a: 2\nb: 1\n", "an anchor, alias or tag at line 1 column 4"},
      {"a: &x 1\nb: *x\n", "a: 1\nb: 2\n", "an anchor, alias or tag at line 2 column 4"},
      {"a: !!str 1\n", "a: '2'\n", "an anchor, alias or tag at line 1 column 4"},
      {"a: 1\r\nb: 2\r\n", "a: 1\nb: 3\n", "carriage returns in the text"},
      {"[a, b]\n", "a: 1\n", "a top level that is not a block mapping"},
      {"? [k]\n: v\nb: 1\n", "b: 2\n", "a complex key at line 1 column 3"},
      {"l:\n  -\n    a: 1\n", "l: [{a: 2}]\n", "an item in another form at line 3 column 5"},
  };
  for (const auto& c : cases) {
    auto text = patched(c.old, c.after);
    ASSERT_FALSE(text) << c.old << " gave " << *text;
    EXPECT_EQ(text.error(), c.error) << c.old;
  }
}

}  // namespace
}  // namespace zr::editor::yaml_patch
