/*
 * Drives one seven-entry table through reading, writing and describing, and a pair of tables
 * through moves between two struct shapes. The first table mixes required, optional, nullable and
 * left-out-when-empty entries, so one record shows how presence works in each direction. Small
 * wrappers bind that table and give its readers the signature passed to test::read_with(). Results
 * are compared as exact values or texts, error positions included. The pair comes from one
 * template instantiated for both structs, which keeps their entries matched by position.
 */
#include "serde/fields.h"

#include <gtest/gtest.h>

#include <array>

#include "decode_helpers.h"
#include "doc/json.h"

namespace zr::serde {
namespace {

// A key left out when empty: the kind of exception a record keeps beside
// its table.
struct NonEmptySampleText : TextPolicy {
  // detail::written() finds this on the policy type and asks it before the key is emitted, so an
  // empty text leaves neither a key nor a "" behind. Reading and describing are inherited from
  // TextPolicy.
  static bool written(const std::string& v) { return !v.empty(); }
};
constexpr NonEmptySampleText non_empty_sample_text{};

struct Sample {
  std::string name;
  std::optional<uint32_t> count;
  std::optional<std::string> note;
  bool on = true;
  std::optional<std::vector<std::string>> tags;
  std::string comment;
  std::optional<double> ratio;
};

// Entry order matters to the tests: it fixes the written key order, which missing field is
// reported first, and the array form's positions. `ratio` binds an optional yet is required(): its
// key must be present when read, but since it is not nullable(), an unset value is left out when
// written.
constexpr auto kSampleFields = std::tuple{
    field("name", &Sample::name, text).required(),
    field("count", &Sample::count, u32),
    field("note", &Sample::note, text).nullable().doc("What the operator wrote."),
    field("enabled", &Sample::on, boolean),
    field("tags", &Sample::tags, list_of(text)),
    field("comment", &Sample::comment, non_empty_sample_text),
    field("ratio", &Sample::ratio, f64).required(),
};

DResult<Sample> read_sample(Ctx& c, const doc::Node& n) {
  Sample r;
  TRY(read_fields(c, n, "Sample", r, kSampleFields));
  return r;
}

DResult<Sample> read_sample_or_array(Ctx& c, const doc::Node& n) {
  Sample r;
  TRY(read_fields_or_array(c, n, "Sample", r, kSampleFields));
  return r;
}

std::string sample_json(const Sample& r) {
  doc::JsonWriter w;
  write_fields(w, r, kSampleFields);
  return std::move(w).take();
}

// A read that succeeds gives "(no error)", so a case that should fail shows up as a text mismatch
// and error() is not called on a value.
std::string sample_error(doc::Format format, std::string_view text, DResult<Sample> (*reader)(Ctx&, const doc::Node&)) {
  auto r = test::read_with(format, text, reader);
  return r ? "(no error)" : r.error().to_string();
}

TEST(FieldTable, ReadsBothFormatsByTheDecoderRules) {
  for (auto format : {doc::Format::Yaml, doc::Format::Json}) {
    // The text is JSON that also parses as YAML flow style, so one literal serves both formats.
    // Its keys are out of table order and `other` has no entry, which must not fail the read.
    auto r = test::read_with(format, R"({"ratio": 0.5, "name": "a", "count": 3, "note": null, "tags": ["x"], "other": 1})",
                             read_sample);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->name, "a");
    EXPECT_EQ(r->count, 3u);
    EXPECT_EQ(r->note, std::nullopt);
    EXPECT_TRUE(r->on);  // absent: the default stays
    EXPECT_EQ(r->tags, std::vector<std::string>{"x"});
    EXPECT_EQ(r->ratio, 0.5);
  }
  struct Case {
    doc::Format format;
    std::string_view text;
    std::string_view error;
  };
  // The columns pin where each error points. In the duplicate case the second `name` key spans
  // columns 15 to 20 and the error gives 20, its closing quote; `-1` spans 24 to 25 and gives 25.
  // A missing field points at the record's start instead.
  const Case cases[] = {
      // Missing fields in table order, after every entry was read.
      {doc::Format::Json, R"({"count": 1})", "missing field `name` at line 1 column 1"},
      {doc::Format::Json, R"({"name": "a"})", "missing field `ratio` at line 1 column 1"},
      {doc::Format::Json, R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
      {doc::Format::Json, R"({"name": "a", "count": -1})", "count: invalid value: integer `-1`, expected u32 at line 1 column 25"},
      {doc::Format::Json, R"({"name": "a", "tags": [1]})", "tags[0]: invalid type: integer `1`, expected a string at line 1 column 24"},
      {doc::Format::Yaml, "name: a\nenabled: ~\n", "enabled: invalid type: unit value, expected a boolean at line 2 column 10"},
      {doc::Format::Json, "[]", "invalid type: sequence, expected struct Sample at line 1 column 1"},
  };
  for (const auto& k : cases) EXPECT_EQ(sample_error(k.format, k.text, read_sample), k.error) << k.text;
}

TEST(FieldTable, ArrayFormHoldsTheFieldsUpToTheLastRequired) {
  // Elements bind by table position, so the null in fifth place leaves `tags` unset.
  auto r = test::read_with(doc::Format::Json, R"(["a", 2, "n", false, null, "c", 1.5])", read_sample_or_array);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->count, 2u);
  EXPECT_EQ(r->note, "n");
  EXPECT_FALSE(r->on);
  EXPECT_EQ(r->comment, "c");
  // required_prefix() keeps the position of the last required entry: `name` sets 1, the optional
  // ones leave it, `ratio` sets 7. Two elements therefore fall short although only optional or
  // defaulted entries lie between.
  EXPECT_EQ(sample_error(doc::Format::Json, R"(["a", 2])", read_sample_or_array),
            "invalid length 2, expected struct Sample with 7 elements at line 1 column 1");
}

TEST(FieldTable, WritesInTableOrderByEachMembersPresence) {
  Sample r;
  r.name = "a";
  r.ratio = 2.0;
  // Unset optional: left out; nullable: null; plain: always; empty comment: left out.
  EXPECT_EQ(sample_json(r), R"({"name":"a","note":null,"enabled":true,"ratio":2.0})");
  r.count = 7;
  r.note = "n";
  r.tags = std::vector<std::string>{"x", "y"};
  r.comment = "c";
  EXPECT_EQ(sample_json(r), R"({"name":"a","count":7,"note":"n","enabled":true,"tags":["x","y"],"comment":"c","ratio":2.0})");
  // What is written reads back the same.
  auto back = test::read_with(doc::Format::Json, sample_json(r), read_sample);
  ASSERT_TRUE(back);
  // Sample has no operator==, so the two records are compared through their written form.
  EXPECT_EQ(sample_json(*back), sample_json(r));
}

TEST(FieldTable, DescribesEachFieldByItsPresence) {
  contract::TypeCollection c;
  auto fields = describe_fields(c, kSampleFields);
  using contract::optional;
  // Presence and type are decided separately. `ratio` is req because it is required, and still
  // optional() because its member is; `enabled` is opt although always written, as it is neither
  // required nor nullable.
  const std::vector<contract::Field> expected = {
      contract::req("name", contract::text()),
      contract::opt("count", optional(contract::u32())),
      contract::req("note", optional(contract::text()), {"What the operator wrote."}),
      contract::opt("enabled", contract::boolean()),
      contract::opt("tags", optional(contract::list(contract::text()))),
      contract::opt("comment", contract::text()),
      contract::req("ratio", optional(contract::f64())),
  };
  EXPECT_EQ(fields, expected);
}

// A nested record with a file shape and a model: the model converts from
// the file shape (counting the conversions) and back.
struct PartFile {
  std::string label;
  bool operator==(const PartFile&) const = default;
};
struct PartModel {
  std::string label;
  int converted = 0;
  // The "!" marks a pass through from() and the "?" below one through to_yaml(), so the final text
  // tells which conversions ran and in what order.
  static PartModel from(PartFile f) { return PartModel{std::move(f.label) + "!", 1}; }
  PartFile to_yaml() const { return PartFile{label + "?"}; }
  bool operator==(const PartModel&) const = default;
};

struct FileShape {
  std::optional<std::string> key;
  std::string name;
  std::vector<std::string> tags;
  std::vector<PartFile> parts;
  std::optional<PartFile> spare;
  std::optional<PartFile> none;
};
struct ModelShape {
  std::string key;
  std::string name;
  std::vector<std::string> tags;
  std::vector<PartModel> parts;
  std::optional<PartModel> spare;
  // Starts set, so the test can tell an absent source that clears the target from an entry that
  // was skipped.
  std::optional<PartModel> none{PartModel{"set", 0}};
};
// (move_fields() uses no policy.)
template <class R>
constexpr auto kShapeFields = std::tuple{
    field("key", &R::key, text),
    field("name", &R::name, text),
    field("tags", &R::tags, list_of(text)),
    field("parts", &R::parts, text),
    field("spare", &R::spare, text),
    field("none", &R::none, text),
};

TEST(FieldTable, MovesTheMembersBothShapesShareAndConvertsTheirRecords) {
  FileShape s{"k", "n", {"t"}, {{"a"}, {"b"}}, PartFile{"c"}, std::nullopt};
  ModelShape m;
  // `parts` converts element by element: "a" becomes {"a!", 1}. `key` pairs an optional text with
  // a plain one, for which convertible() is false, so the target is left untouched.
  move_fields(std::move(s), m, kShapeFields<FileShape>, kShapeFields<ModelShape>);
  EXPECT_EQ(m.key, "");  // optional in one shape, set in the other: the caller's
  EXPECT_EQ(m.name, "n");
  EXPECT_EQ(m.tags, std::vector<std::string>{"t"});
  EXPECT_EQ(m.parts, (std::vector<PartModel>{{"a!", 1}, {"b!", 1}}));
  EXPECT_EQ(m.spare, (PartModel{"c!", 1}));
  EXPECT_EQ(m.none, std::nullopt);  // an absent optional stays absent

  FileShape back;
  // Passing `m` as an lvalue makes move_fields() read it as const, so members are copied. PartFile
  // has no from(), so to_yaml() is chosen and "a!" becomes "a!?".
  move_fields(m, back, kShapeFields<ModelShape>, kShapeFields<FileShape>);
  EXPECT_EQ(back.key, std::nullopt);
  EXPECT_EQ(back.name, "n");
  EXPECT_EQ(m.name, "n");  // an lvalue is copied, not moved from
  EXPECT_EQ(back.parts, (std::vector<PartFile>{{"a!?"}, {"b!?"}}));
  EXPECT_EQ(back.spare, PartFile{"c!?"});
}

}  // namespace
}  // namespace zr::serde
