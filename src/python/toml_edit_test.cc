/*
 * Checks the TOML editor by comparing whole texts, so a change to any byte outside the intended
 * edit fails a test. Each case parses a text, edits it through the public calls and compares both
 * the resulting bytes and the values toml++ reads back. The cases cover replacing a value,
 * inserting a missing key, appending a section, classifying top-level keys, refused edits, error
 * positions and string quoting.
 */
#include "python/toml_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zr::python::toml_edit {
namespace {

// Reports the parser's message when a text that should be valid is refused, and hands the document
// over by move.
Document parse_ok(std::string text) {
  auto doc = Document::parse(std::move(text));
  EXPECT_TRUE(doc) << doc.error();
  return std::move(*doc);
}

// A file with most of what trips a naive scanner: comments with brackets
// and quotes, strings holding "#", "]" and "=", multi-line strings that end
// in quotes, literal strings, a nested multi-line array with comments, an
// inline table, a date-time with a space, quoted and dotted keys.
const char* kRich =
    "# Procedure project [not a header]\n"
    "title = \"a # b ] c = d\"\n"
    "\n"
    "[project]   # main table\n"
    "name = 'proc # one'\n"
    "\"description\" = \"\"\"\n"
    "Line one \"quoted\" [x]\n"
    "requires-python = \"fake\"\"\"\"\n"
    "when = 1979-05-27 07:32:00Z\n"
    "urls.home = \"https://example.invalid/#top\"\n"
    "requires-python = \">=3.8\"   # keep this comment\n"
    "authors = [ { name = \"A, B\", email = \"a@b\" } ]\n"
    "dependencies = [\n"
    "  \"numpy>=1.0\",  # first ]\n"
    "  [\"nested\", '''x'''],\n"
    "]\n"
    "\n"
    "# before the next header\n"
    "[tool.zr]\n"
    "requires-python = \"tool's own\"\n";

TEST(TomlEdit, ReplacesOnlyTheValueBytes) {
  Document doc = parse_ok(kRich);
  // The text holds this key name three more times or nearly so: inside a multi-line string, and
  // under `[tool.zr]`. Only the pair in the body of `[project]` may be found.
  auto span = doc.value_span("project", "requires-python");
  ASSERT_TRUE(span);
  EXPECT_EQ(doc.text().substr(span->begin, span->end - span->begin), "\">=3.8\"");

  ASSERT_TRUE(doc.set_value("project", "requires-python", quote_string(">=3.9")));
  std::string expected = kRich;
  // The 7 bytes are the five characters of the version and the two quotes, which is what the span
  // covers.
  expected.replace(expected.find("\">=3.8\""), 7, "\">=3.9\"");
  EXPECT_EQ(doc.text(), expected);
  EXPECT_EQ(doc.values()["project"]["requires-python"].value_or(std::string()), ">=3.9");
  // The key of the same name in the later table must keep its value, which shows that the lookup
  // stops at the next header.
  EXPECT_EQ(doc.values()["tool"]["zr"]["requires-python"].value_or(std::string()), "tool's own");

  // The multi-line array with comments becomes the one-line form; the line's
  // other bytes and every other line stay.
  ASSERT_TRUE(doc.set_value("project", "dependencies", render_string_array({"a", "b"})));
  const size_t at = expected.find("dependencies = [");
  // The search text starts at the array's closing bracket, and the added 1 takes that bracket into
  // the replaced range but leaves the line feed.
  const size_t end = expected.find("]\n\n# before") + 1;
  expected.replace(at, end - at, "dependencies = [\"a\", \"b\"]");
  EXPECT_EQ(doc.text(), expected);
}

// One text before and after the insertion; `name` is printed on failure to tell the cases apart.
struct InsertCase {
  const char* name;
  std::string before;
  std::string after;
};

// The new line follows the last pair directly, so a trailing comment in the body ends up below it.
// The cases without a final line end check that a break is added first, and the CRLF case that the
// inserted line follows the file's own ending.
TEST(TomlEdit, InsertsMissingKeyAfterTheLastPairOfTheTable) {
  const std::vector<InsertCase> cases = {
      {"after the last pair, before blank lines and comments of the next header",
       "[project]\nname = \"p\"\ndependencies = [\n  \"a\",\n]\n\n# next\n[tool]\nx = 1\n",
       "[project]\nname = \"p\"\ndependencies = [\n  \"a\",\n]\nrequires-python = \">=3.9\"\n\n# next\n[tool]\nx = 1\n"},
      {"comment lines inside the body are kept above the new line",
       "[project]\n# c1\nname = \"p\"  # c2\n# c3\n", "[project]\n# c1\nname = \"p\"  # c2\nrequires-python = \">=3.9\"\n# c3\n"},
      {"empty body, header at the end without a line end", "a = 1\n[project]",
       "a = 1\n[project]\nrequires-python = \">=3.9\"\n"},
      {"last pair without a line end", "[project]\nname = \"p\"", "[project]\nname = \"p\"\nrequires-python = \">=3.9\"\n"},
      {"CRLF file gets CRLF", "[project]\r\nname = \"p\"\r\n\r\n[x]\r\n",
       "[project]\r\nname = \"p\"\r\nrequires-python = \">=3.9\"\r\n\r\n[x]\r\n"},
      {"quoted and spaced header", "[ \"project\" ] # h\n", "[ \"project\" ] # h\nrequires-python = \">=3.9\"\n"},
      {"byte order mark", "\xEF\xBB\xBF[project]\n", "\xEF\xBB\xBF[project]\nrequires-python = \">=3.9\"\n"},
      {"sub-table after the table", "[project]\nname = \"p\"\n[project.urls]\nhome = \"h\"\n",
       "[project]\nname = \"p\"\nrequires-python = \">=3.9\"\n[project.urls]\nhome = \"h\"\n"},
  };
  for (const InsertCase& c : cases) {
    Document doc = parse_ok(c.before);
    // set_value() requires this form, so a case that fails here points at the header lookup and
    // not at the insertion.
    ASSERT_EQ(doc.form_of("project"), TableForm::Standard) << c.name;
    ASSERT_TRUE(doc.set_value("project", "requires-python", quote_string(">=3.9"))) << c.name;
    EXPECT_EQ(doc.text(), c.after) << c.name;
  }
}

TEST(TomlEdit, AppendsATableSection) {
  const std::string array = render_string_array({"grpcio>=1.76.0", "portpicker", "protobuf"});
  const std::string section = "[dependency-groups]\nstudio = [\"grpcio>=1.76.0\", \"portpicker\", \"protobuf\"]\n";
  // The second and third cases expect the same result, since a missing final line end is supplied.
  // The last one shows that blank lines already at the end are kept and one more is still added.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", section},
      {"[project]\nname = \"p\"\n", "[project]\nname = \"p\"\n\n" + section},
      {"[project]\nname = \"p\"", "[project]\nname = \"p\"\n\n" + section},
      {"# only a comment\n\n\n", "# only a comment\n\n\n\n" + section},
  };
  for (const auto& [before, after] : cases) {
    Document doc = parse_ok(before);
    ASSERT_EQ(doc.form_of("dependency-groups"), TableForm::Missing);
    ASSERT_TRUE(doc.append_table("dependency-groups", {{"studio", array}}));
    EXPECT_EQ(doc.text(), after);
    // The document must know its new table straight away, which holds only if the statements were
    // rebuilt from the edited text.
    EXPECT_EQ(doc.form_of("dependency-groups"), TableForm::Standard);
    EXPECT_EQ(doc.values()["dependency-groups"]["studio"][2].value_or(std::string()), "protobuf");
  }
}

// The last two cases guard against loose matching: `g` inside `[h]` is not a top-level key, `gg`
// is a different name, and in `[h.g]` the name is not the first part.
TEST(TomlEdit, FormsOfATopLevelKey) {
  const std::vector<std::pair<std::string, TableForm>> cases = {
      {"[g]\nx = 1\n", TableForm::Standard},
      {"g = { x = [\"a\"] }\n", TableForm::Inline},
      {"g = [\"a\"]\n", TableForm::Other},
      {"g.x = [\"a\"]\n", TableForm::Other},
      {"[[g]]\nx = 1\n", TableForm::Other},
      {"[g.x]\ny = 1\n", TableForm::Other},
      {"[h]\ng = { x = 1 }\n", TableForm::Missing},
      {"gg = 1\n[h.g]\n", TableForm::Missing},
  };
  for (const auto& [text, form] : cases) EXPECT_EQ(parse_ok(text).form_of("g"), form) << text;
}

TEST(TomlEdit, RefusesEditsThatBreakTheFile) {
  // A key that is a table (dotted in the body, or a sub-table elsewhere).
  Document dotted = parse_ok("[project]\nrequires-python.x = 1\n");
  // Refused by set_value() itself before any text is built, hence the exact message.
  EXPECT_EQ(dotted.set_value("project", "requires-python", "\"v\"").error(), "`project.requires-python` is a table");
  Document sub = parse_ok("[project]\nname = \"p\"\n[project.requires-python]\nx = 1\n");
  const std::string before = sub.text();
  // The body of `[project]` has no such pair, so the line is inserted into a copy and it is the
  // new parse that finds the clash with the sub-table. The text compared next proves that the copy
  // was dropped.
  EXPECT_FALSE(sub.set_value("project", "requires-python", "\"v\""));
  EXPECT_EQ(sub.text(), before);
  // Here the key exists and its value is replaced, but the resulting line is not TOML, so the edit
  // fails in the same later step.
  EXPECT_FALSE(sub.set_value("project", "name", "not toml"));
  EXPECT_EQ(sub.text(), before);
}

TEST(TomlEdit, ParseErrorsNameThePlace) {
  // The duplicate key is a fault only toml++ can find, as the Lexer does not compare keys.
  for (const char* bad : {"[project\nname = 1\n", "a = 1\na = 2\n", "x = \"open\n", "= 1\n", "a = 1 b = 2\n"}) {
    auto doc = Document::parse(bad);
    ASSERT_FALSE(doc) << bad;
    EXPECT_NE(doc.error().find("(line "), std::string::npos) << doc.error();
  }
  // The wording before the bracket is toml++'s own, so this line depends on that library's
  // messages; the line and column are added by read_toml().
  EXPECT_EQ(read_toml("a = 1\na = 2\n").error(),
            "Error while parsing key-value pair: cannot redefine existing integer 'a' (line 2, column 5)");
}

TEST(TomlEdit, QuotedStringsReadBack) {
  for (std::string v : {std::string(">= 3.9"), std::string("a\"b\\c"), std::string("tab\tnl\ncr\r"),
                        std::string("\x01\x7f"), std::string("caf\xC3\xA9")}) {
    auto t = read_toml("k = " + quote_string(v) + "\n");
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ((*t)["k"].value_or(std::string()), v);
  }
  // Reading back cannot tell one valid spelling from another, so the exact escaped text is checked
  // once as well.
  EXPECT_EQ(quote_string("a\"b"), "\"a\\\"b\"");
}

}  // namespace
}  // namespace zr::python::toml_edit
