// The editor's save over an existing file: byte-exact edits of the power
// board example, and a property over every example and a seeded sequence
// of the edits the editor's sheets make.
#include "editor/commands/patched_save.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/log_capture.h"
#include "doc/json.h"
#include "doc/yaml.h"
#include "editor/commands/save_yaml_config.h"
#include "test_dir.h"

namespace zr::editor::commands {
namespace {

namespace fs = std::filesystem;
using doc::Kind;
using doc::Node;
using procedure::schema::ProcedureDefinition;

// Binary mode keeps line breaks as they are stored, which the byte-exact comparisons need. A file
// that cannot be opened gives an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string example(std::string_view name) {
  if (name == "rich") return read_text(fs::path(ZR_SOURCE_DIR) / "src/procedure/schema/testdata/rich.yaml");
  return read_text(fs::path(ZR_SOURCE_DIR) / "examples" / name / "procedure.yaml");
}

// A text that does not load records a failure and yields an empty definition, so the error result
// is not dereferenced.
ProcedureDefinition loaded(std::string_view text) {
  auto y = procedure::schema::read_procedure_yaml(text);
  EXPECT_TRUE(y) << y.error();
  return y ? ProcedureDefinition::from(std::move(*y)) : ProcedureDefinition{};
}

// The editor's JSON form of what `text` loads to.
Node config_of(std::string_view text) { return loaded(text).to_json(); }

// Returns the first entry with the key, or null. The pointer goes stale when entries are added to
// or removed from the map.
Node* find(Node& map, std::string_view key) {
  for (auto& [k, v] : map.entries)
    if (k.text == key) return &v;
  return nullptr;
}

// For keys that must be present: the expectation names a missing key in the report but does not
// return.
Node& at(Node& map, std::string_view key) {
  Node* v = find(map, key);
  EXPECT_TRUE(v) << key;
  return *v;
}

// `text` with `from` (which it holds once) replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
  // The second search starts one byte after the first hit, so an overlapping repeat is found too.
  // With no hit, `hit + 1` wraps to 0 and the second search finds nothing either, so only the
  // first expectation fails.
  size_t hit = text.find(from);
  EXPECT_NE(hit, std::string::npos) << from;
  EXPECT_EQ(text.find(from, hit + 1), std::string::npos) << from;
  if (hit != std::string::npos) text.replace(hit, from.size(), to);
  return text;
}

// A procedure file with `text`, saved by the editor with `config`.
struct Saving {
  test::TempDir dir;
  // The empty write is there for the path it returns; the constructor then fills the same file.
  // `dir` must be declared first.
  fs::path file = dir.write("procedure.yaml", "");

  explicit Saving(std::string_view text) { dir.write("procedure.yaml", text); }

  // The saved text; `whole` gets the warning of a save that wrote the
  // whole file (empty when the old text was patched). Without `whole`, a
  // whole write fails the test.
  std::string save(const Node& config, std::string* whole = nullptr) {
    // Created for each save and before it, so that it holds the messages of this save only.
    log::CaptureSink logs;
    auto saved = save_yaml_config(file.string(), doc::write_json(config));
    EXPECT_TRUE(saved) << saved.error();
    std::string warning;
    for (const auto& r : logs.records())
      if (r.message.starts_with("Writing the whole procedure file anew")) warning = r.message;
    if (whole) *whole = warning;
    else EXPECT_EQ(warning, "");
    return read_text(file);
  }
};

TEST(PatchedSave, APowerBoardPhaseRenameChangesItsNameLineOnly) {
  const std::string old = example("power_board");
  Saving s(old);
  Node config = config_of(old);
  at(at(config, "main").items[0], "name") = Node::string("Measure Supply Rails");
  EXPECT_EQ(s.save(config), with(old, "  - name: Measure Rails\n", "  - name: Measure Supply Rails\n"));
}

TEST(PatchedSave, AnAddedPowerBoardMeasurementAddsItsLinesOnly) {
  const std::string old = example("power_board");
  Saving s(old);
  Node config = config_of(old);
  // The key is the identifier of the name, so the expected lines leave it out. The number 10 is
  // written as 10.0, while the string "12.5" keeps its quotes, as without them it would read back
  // as a number.
  auto added = doc::parse_json(R"({"key": "output_power", "name": "Output Power", "unit": "W",
      "validators": [{"operator": ">=", "expected_value": 10}, {"operator": "<", "expected_value": "12.5"}]})");
  ASSERT_TRUE(added);
  at(at(config, "main").items[2], "measurements").push(*added);
  EXPECT_EQ(s.save(config), with(old, "            expected_value: OK\n",
                                 "            expected_value: OK\n"
                                 "      - name: Output Power\n"
                                 "        unit: W\n"
                                 "        validators:\n"
                                 "          - operator: '>='\n"
                                 "            expected_value: 10.0\n"
                                 "          - operator: <\n"
                                 "            expected_value: '12.5'\n"));
}

TEST(PatchedSave, ARemovedPowerBoardPhaseTakesItsLinesOnly) {
  const std::string old = example("power_board");
  Saving s(old);
  Node config = config_of(old);
  auto& main = at(config, "main").items;
  main.erase(main.begin() + 1);
  // The cut runs from the first line of the removed phase to the first line of the next one, so
  // everything between the two must go with it.
  const size_t from = old.find("  - name: Ripple Spectrum\n");
  const size_t to = old.find("  - name: Efficiency\n");
  // A missing first line gives npos, the largest size_t, and fails here too.
  ASSERT_LT(from, to);
  EXPECT_EQ(s.save(config), old.substr(0, from) + old.substr(to));
}

TEST(PatchedSave, AKeyWrittenOutThatFollowsARenameGoes) {
  // The measurement editor derives the key from the name: renamed, the
  // key follows, and the file's explicit old key must not stay.
  const std::string old = example("power_board");
  Saving s(old);
  Node config = config_of(old);
  Node& m = at(at(config, "setup").items[0], "measurements").items[0];
  at(m, "name") = Node::string("Input Current");
  at(m, "key") = Node::string("input_current");
  // The first patch attempt leaves `key: input_voltage` in place, which loads to another key than
  // the one sent. The second attempt drops that line, and input_current then comes from the new
  // name.
  EXPECT_EQ(s.save(config), with(old, "      - name: Input Voltage\n        key: input_voltage\n",
                                 "      - name: Input Current\n"));
}

TEST(PatchedSave, ATextTrimmedOnReadingIsSavedAsTheWholeRewriteWould) {
  const std::string old = example("hello");
  Saving s(old);
  Node config = config_of(old);
  // The patched text loads with the name trimmed to "Hello", which is not what was sent. It is
  // accepted through the second comparison, since the whole rewrite loads to the trimmed name as
  // well.
  at(config, "name") = Node::string("  Hello  ");
  const std::string saved = s.save(config);
  EXPECT_EQ(saved, with(old, "name: Hello\n", "name: '  Hello  '\n"));
  EXPECT_EQ(loaded(saved).name, "Hello");
}

TEST(PatchedSave, CommentsAddedByHandSurviveEverySave) {
  const std::string old = with(example("hello"), "    measurements:\n", "    measurements:  # by hand\n") +
                          "# the end\n";
  Saving s(old);
  Node config = config_of(old);
  // Each save patches the output of the one before, so a comment lost only on a second or later
  // patch is caught as well.
  for (const char* name : {"One", "Two", "Three", "Four"}) {
    at(config, "name") = Node::string(name);
    const std::string text = s.save(config);
    EXPECT_NE(text.find("# Hello: the smallest procedure"), std::string::npos) << name;
    EXPECT_NE(text.find("    measurements:  # by hand\n"), std::string::npos) << name;
    EXPECT_TRUE(text.ends_with("# the end\n")) << name;
  }
}

TEST(PatchedSave, AFileThatCannotBePatchedIsWrittenWholeAndTheLogSaysSo) {
  // In the last case `version: *n` loads as Demo and the config sent asks for 2, so the patch
  // would have to change the alias itself.
  const struct {
    const char* what;
    const char* old;
    const char* warning;
  } cases[] = {
      {"does not parse", "name: [unclosed\n",
       "the file does not parse: did not find expected ',' or ']' at line 2 column 1, while parsing a flow "
       "sequence at line 1 column 7"},
      {"does not load", "name: Demo\n", "the file does not load: missing field `version` at line 1 column 1"},
      {"an alias on the changed node", "name: &n Demo\nversion: *n\n", "an anchor, alias or tag at line 2 column 10"},
  };
  for (const auto& c : cases) {
    Saving s(c.old);
    std::string warning;
    const std::string text = s.save(*doc::parse_json(R"({"name": "Demo", "version": "2"})"), &warning);
    EXPECT_EQ(warning, "Writing the whole procedure file anew, its layout could not be kept: " + std::string(c.warning))
        << c.what;
    // The same config is sent in each case, so the whole rewrite gives the same text whatever the
    // old file held. The version is quoted because a plain 2 would read as a number.
    EXPECT_EQ(text, "name: Demo\nversion: \"2\"\n") << c.what;
  }
}

// ---- the property ----

// The edits the editor's sheets make, on its JSON form of the procedure.
class Editor {
 public:
  // The config is taken over once and from then on changed only by the edits, as an open editor
  // would hold it; it is not read back from the saved file.
  Editor(Node config, uint32_t seed) : config_(std::move(config)), rng_(seed) {}

  const Node& config() const { return config_; }

  // One random edit; its name.
  std::string edit() {
    // pick() indexes this table, so adding, removing or reordering entries changes the whole edit
    // sequence that a seed gives.
    static const std::vector<std::pair<const char*, bool (Editor::*)()>> kinds = {
        {"rename procedure", &Editor::rename_procedure}, {"describe", &Editor::describe},
        {"rename phase", &Editor::rename_phase},         {"add phase", &Editor::add_phase},
        {"remove phase", &Editor::remove_phase},         {"move phase", &Editor::move_phase},
        {"add measurement", &Editor::add_measurement},   {"remove measurement", &Editor::remove_measurement},
        {"measurement unit", &Editor::measurement_unit}, {"add validator", &Editor::add_validator},
        {"remove validator", &Editor::remove_validator}, {"expected value", &Editor::expected_value},
        {"add plug", &Editor::add_plug},                 {"remove plug", &Editor::remove_plug},
        {"plug scope", &Editor::plug_scope},             {"add component", &Editor::add_component},
        {"remove component", &Editor::remove_component}, {"unit field", &Editor::unit_field},
        {"workers", &Editor::workers},                   {"add slot", &Editor::add_slot},
        {"remove slot", &Editor::remove_slot},           {"timeout", &Editor::timeout},
        {"enabled", &Editor::toggle_enabled},            {"depends on", &Editor::depends_on},
        {"retry", &Editor::retry},                       {"rename measurement", &Editor::rename_measurement},
        {"strategy", &Editor::strategy},
    };
    // An edit returns false when the procedure has nothing it could apply to, and another is
    // drawn. The loop ends because some edits, such as renaming the procedure, can be applied at
    // any time.
    for (;;) {
      const auto& [name, apply] = kinds[pick(kinds.size())];
      if ((this->*apply)()) return name;
    }
  }

 private:
  // The bounds are inclusive, so `n` must be at least 1: for 0, `n - 1` would wrap to the largest
  // size_t. Callers test for empty lists first.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  // One counter serves every kind of edit, so a number is not used twice: "Procedure 1" may be
  // followed by "Phase 2".
  std::string fresh(std::string_view stem) { return std::string(stem) + " " + std::to_string(++counter_); }
  static Node json(std::string_view text) { return *doc::parse_json(text); }

  // Returns the value of `key`, adding `init` when there is none. add() hands back the map, so its
  // last entry is the new one. Take the reference anew after another key has been added to the
  // same map, since that may move the entries.
  Node& field(Node& map, std::string_view key, Node init) {
    if (Node* v = find(map, key)) return *v;
    return map.add(key, std::move(init)).entries.back().second;
  }
  static void drop(Node& map, std::string_view key) {
    std::erase_if(map.entries, [&](const doc::MapEntry& e) { return e.first.text == key; });
  }
  template <typename Items>
  static void erase_at(Items& items, size_t i) {
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // Removes one item of `owner`'s list `key`, and the key with its last item
  // (the editor writes no empty list).
  bool remove_one(Node* owner, std::string_view key) {
    // `owner` may be null, so callers can pass on the result of some_phase() or some_measurement()
    // unchecked.
    Node* list = owner ? find(*owner, key) : nullptr;
    if (!list || list->items.empty()) return false;
    erase_at(list->items, pick(list->items.size()));
    if (list->items.empty()) drop(*owner, key);
    return true;
  }

  // The pointers lead into the lists of `config_` and hold only until one of these lists changes,
  // so each edit collects them again.
  std::vector<Node*> phases() {
    std::vector<Node*> out;
    for (std::string_view group : {"setup", "main", "teardown"})
      if (Node* g = find(config_, group))
        for (Node& p : g->items) out.push_back(&p);
    return out;
  }
  Node* some_phase() {
    auto all = phases();
    return all.empty() ? nullptr : all[pick(all.size())];
  }
  std::vector<Node*> measurements() {
    std::vector<Node*> out;
    for (Node* p : phases())
      if (Node* ms = find(*p, "measurements"))
        for (Node& m : ms->items) out.push_back(&m);
    return out;
  }
  Node* some_measurement() {
    auto all = measurements();
    return all.empty() ? nullptr : all[pick(all.size())];
  }
  Node& group() {
    // A group that the config lacks is added as an empty list, so callers must expect to get one
    // without phases.
    static constexpr std::string_view kGroups[] = {"setup", "main", "teardown"};
    return field(config_, kGroups[pick(3)], Node::seq());
  }

  // The comma expression makes the assignment and then yields true; other edits use the same form
  // after a null check.
  bool rename_procedure() { return at(config_, "name") = Node::string(fresh("Procedure")), true; }
  bool describe() {
    // One description in three has a line break, which makes the save handle a text of several
    // lines.
    at(config_, "description") = Node::string(pick(3) == 0 ? fresh("Two lines\nof text") : fresh("About"));
    return true;
  }
  // Only the name changes and the key in the config stays, unlike in rename_measurement().
  bool rename_phase() {
    Node* p = some_phase();
    return p && (at(*p, "name") = Node::string(fresh("Phase")), true);
  }
  bool add_phase() {
    Node& g = group();
    const std::string name = fresh("Added");
    Node phase = json(R"({"python": "phases/added.py:run", "timeout": 5000})");
    // Both inserts go to the front, the name first and then the key, so the entries end up as key,
    // name, python, timeout. fresh() has already advanced the counter, so "Added 7" gets the key
    // added_7.
    phase.entries.insert(phase.entries.begin(), {Node::string("name"), Node::string(name)});
    phase.entries.insert(phase.entries.begin(), {Node::string("key"), Node::string("added_" + std::to_string(counter_))});
    // Positions run from 0 to the size inclusive, so the phase can also go at the end, and an
    // empty group still gives pick() a valid argument of 1.
    g.items.insert(g.items.begin() + static_cast<std::ptrdiff_t>(pick(g.items.size() + 1)), std::move(phase));
    return true;
  }
  bool remove_phase() {
    Node& g = group();
    return !g.items.empty() && (erase_at(g.items, pick(g.items.size())), true);
  }
  bool move_phase() {
    Node& g = group();
    if (g.items.size() < 2) return false;
    // `to` is drawn for the list before the removal and is at most size - 1, which is the end of
    // the shortened list and so a valid place to insert. With A, B, C, from 0 and to 2, the erase
    // leaves B, C and the insert gives B, C, A.
    const size_t from = pick(g.items.size()), to = pick(g.items.size());
    Node p = std::move(g.items[from]);
    erase_at(g.items, from);
    g.items.insert(g.items.begin() + static_cast<std::ptrdiff_t>(to), std::move(p));
    // With equal positions the phase is back where it was, so false makes edit() draw again.
    return from != to;
  }
  bool add_measurement() {
    Node* p = some_phase();
    if (!p) return false;
    const std::string n = std::to_string(++counter_);
    // The key is the identifier of the name, the form in which the writer can leave the key out.
    field(*p, "measurements", Node::seq())
        .push(json(R"({"key": "added_)" + n + R"(", "name": "Added )" + n +
                   R"(", "unit": "V", "validators": [{"operator": ">=", "expected_value": 1.5}]})"));
    return true;
  }
  bool remove_measurement() { return remove_one(some_phase(), "measurements"); }
  // The measurement editor derives the key from the name.
  bool rename_measurement() {
    Node* m = some_measurement();
    if (!m) return false;
    // Name and key share the number, so the key stays the one the name gives. A file that spells
    // out the old key must lose that line or have it changed.
    const std::string n = std::to_string(++counter_);
    at(*m, "name") = Node::string("Measured " + n);
    at(*m, "key") = Node::string("measured_" + n);
    return true;
  }
  bool strategy() {
    Node* e = find(config_, "execution");
    if (!e) return false;
    Node& s = at(*e, "strategy");
    s = Node::string(s.text == "phase_first" ? "slot_first" : "phase_first");
    Node& f = at(*e, "on_first_failure");
    // In half of the cases two neighbouring values change in one edit. No entry is added here, so
    // the reference `s` taken above is not disturbed.
    if (pick(2) == 0) f = Node::string(f.text == "stop" ? "continue" : "stop");
    return true;
  }
  bool measurement_unit() {
    Node* m = some_measurement();
    // The values differ in how YAML must write them: a plain text may not begin with %, and "dB V"
    // has a space inside.
    static constexpr std::string_view kUnits[] = {"mV", "%", "A", "dB V"};
    return m && (field(*m, "unit", Node::null()) = Node::string(std::string(kUnits[pick(4)])), true);
  }
  bool add_validator() {
    Node* m = some_measurement();
    // The validator pushed is the same each time, so a measurement can come to hold equal ones,
    // which the patcher cannot tell apart by content.
    return m && (field(*m, "validators", Node::seq()).push(json(R"({"operator": "<", "expected_value": 99})")), true);
  }
  bool remove_validator() { return remove_one(some_measurement(), "validators"); }
  bool expected_value() {
    Node* m = some_measurement();
    Node* vs = m ? find(*m, "validators") : nullptr;
    if (!vs || vs->items.empty()) return false;
    // The quoted "true" and "1.0" are strings that would turn into a boolean and a number if the
    // saved YAML lost their quotes.
    static constexpr std::string_view kValues[] = {"2.75", "\"true\"", "\"PASS\"", "-3", "\"1.0\""};
    field(vs->items[pick(vs->items.size())], "expected_value", Node::null()) = json(kValues[pick(5)]);
    return true;
  }
  bool add_plug() {
    const std::string n = std::to_string(++counter_);
    field(config_, "plugs", Node::seq())
        .push(json(R"({"key": "plug_)" + n + R"(", "name": "Plug )" + n +
                   R"(", "scope": "each", "python": "plugs/extra.py:Extra"})"));
    return true;
  }
  bool remove_plug() {
    Node* plugs = find(config_, "plugs");
    // Unlike remove_one(), this leaves the key with an empty list when the last plug goes, so the
    // config sent may contain such a list.
    return plugs && !plugs->items.empty() && (erase_at(plugs->items, pick(plugs->items.size())), true);
  }
  bool plug_scope() {
    Node* plugs = find(config_, "plugs");
    if (!plugs || plugs->items.empty()) return false;
    Node& scope = at(plugs->items[pick(plugs->items.size())], "scope");
    scope = Node::string(scope.text == "all" ? "each" : "all");
    return true;
  }
  bool add_component() {
    Node* p = some_phase();
    if (!p) return false;
    const std::string n = std::to_string(++counter_);
    // A phase without a user interface gets both levels at once: the `ui` map, then the list
    // inside it.
    Node& ui = field(*p, "ui", Node::map());
    field(ui, "components", Node::seq())
        .push(json(R"({"type": "text_input", "key": "note_)" + n + R"(", "label": "Note )" + n +
                   R"(", "required": true, "trim": true})"));
    return true;
  }
  bool remove_component() {
    Node* p = some_phase();
    // Each lookup passes null on, so a phase that lacks either level ends in false.
    Node* ui = p ? find(*p, "ui") : nullptr;
    Node* cs = ui ? find(*ui, "components") : nullptr;
    return cs && !cs->items.empty() && (erase_at(cs->items, pick(cs->items.size())), true);
  }
  bool unit_field() {
    // Maps created here do not stay empty, because one of the two assignments below follows in
    // either case.
    Node& unit = field(config_, "unit", Node::map());
    static constexpr std::string_view kFields[] = {"serial_number", "part_number", "revision_number"};
    Node& f = field(unit, kFields[pick(3)], Node::map());
    if (pick(2) == 0) field(f, "placeholder", Node::null()) = Node::string(fresh("Scan"));
    else field(f, "max_length", Node::null()) = Node::u64(8 + pick(20));
    return true;
  }
  bool workers() {
    // A new section starts with both settings because strategy() looks them up with at(), which
    // requires them.
    Node& e = field(config_, "execution", json(R"({"strategy": "phase_first", "on_first_failure": "stop"})"));
    field(e, "workers", Node::null()) = Node::u64(1 + pick(16));
    return true;
  }
  bool add_slot() {
    // Does not create the section, unlike workers(): slots are added only where the file has one
    // or an earlier edit made it.
    Node* e = find(config_, "execution");
    if (!e) return false;
    const std::string n = std::to_string(++counter_);
    field(*e, "slots", Node::seq()).push(json(R"({"key": "bay_)" + n + R"(", "name": "Bay )" + n + R"("})"));
    return true;
  }
  bool remove_slot() {
    Node* e = find(config_, "execution");
    Node* slots = e ? find(*e, "slots") : nullptr;
    return slots && !slots->items.empty() && (erase_at(slots->items, pick(slots->items.size())), true);
  }
  bool timeout() {
    Node* p = some_phase();
    return p && (field(*p, "timeout", Node::null()) = Node::u64(1000 * (1 + pick(60))), true);
  }
  bool toggle_enabled() {
    Node* p = some_phase();
    if (!p) return false;
    // Switches the presence of the key, not its value: a first call adds false and the next one
    // takes the key out again.
    if (find(*p, "enabled")) drop(*p, "enabled");
    else p->add("enabled", Node::boolean(false));
    return true;
  }
  bool depends_on() {
    auto all = phases();
    if (all.size() < 2) return false;
    Node& p = *all[pick(all.size())];
    Node deps = Node::seq();
    // The two picks are independent, so a phase may come to depend on itself or on a later one.
    // The key is taken before `p` changes, which matters when both picks are the same phase.
    deps.push(at(*all[pick(all.size())], "key"));
    // Counts as an edit even if there was no such key, so saves that change nothing are tried as
    // well.
    if (pick(3) == 0) drop(p, "depends_on");
    else field(p, "depends_on", Node::seq()) = std::move(deps);
    return true;
  }
  bool retry() {
    Node* p = some_phase();
    if (!p) return false;
    // The second draw happens only when the phase has a retry: half of those lose it, and the rest
    // get a new limit from 1 to 5.
    if (find(*p, "retry") && pick(2) == 0) drop(*p, "retry");
    else field(*p, "retry", Node::null()) = json(R"({"limit": )" + std::to_string(1 + pick(5)) + R"(, "delay": 250})");
    return true;
  }

  Node config_;
  // The engine gives the same numbers everywhere, but the standard leaves the distribution in
  // pick() to the library, so a seed's sequence can differ between standard libraries.
  std::mt19937 rng_;
  unsigned counter_ = 0;
};

// The text of each phase and plug of `text`, by its key in what it loads to.
std::map<std::string, std::string> item_texts(const std::string& text) {
  std::map<std::string, std::string> out;
  // `items` below points into this tree, so the tree must live as long as the lambda is used.
  const Node doc = *doc::parse_yaml(text);
  const ProcedureDefinition def = loaded(text);
  // Pairs the items of a section with the loaded keys by position, since a key may be derived from
  // the name and not appear in the text at all.
  auto add = [&](const char* section, auto keys) {
    const Node* items = nullptr;
    for (const auto& [k, v] : doc.entries)
      if (k.text == section) items = &v;
    // Items of a flow sequence can share a line, so cutting by lines would take in their
    // neighbours; such sections are left out.
    if (!items || items->style != doc::Style::Block) return;
    for (size_t i = 0; i < items->items.size() && i < keys.size(); ++i) {
      const Node& item = items->items[i];
      // Moves the start back to the beginning of the line, so the dash and the indentation belong
      // to the text. On the first line rfind() gives npos, and adding 1 makes it 0.
      size_t from = text.rfind('\n', item.begin) + 1;
      // Starts at the item's last byte: an item that ends with its line break is cut there and
      // does not run on into the next line. Without a later break `to` is npos and substr() takes
      // the rest.
      size_t to = text.find('\n', item.end - 1);
      out[std::string(section) + "/" + keys[i]] = text.substr(from, to - from);
    }
  };
  auto keys = [](const auto& list) {
    std::vector<std::string> k;
    for (const auto& x : list) k.push_back(x.key);
    return k;
  };
  add("plugs", keys(def.plugs));
  add("setup", keys(def.setup));
  add("main", keys(def.main));
  add("teardown", keys(def.teardown));
  return out;
}

// Phases and plugs by key, as the model holds them.
std::map<std::string, std::string> item_models(const ProcedureDefinition& def) {
  // Uses the same "section/key" names as item_texts(), so an item's text and its model can be
  // looked up with one key. A phase moved to another group counts as a different item.
  std::map<std::string, std::string> out;
  for (const auto& p : def.plugs) out["plugs/" + p.key] = doc::write_json(p.to_json());
  for (auto [name, list] : {std::pair{"setup", &def.setup}, {"main", &def.main}, {"teardown", &def.teardown}})
    for (const auto& p : *list) out[std::string(name) + "/" + p.key] = doc::write_json(p.to_json());
  return out;
}

// The content lines of a text: comment and blank lines left out.
std::vector<std::string> content_lines(const std::string& t) {
  std::vector<std::string> out;
  std::istringstream in(t);
  for (std::string line; std::getline(in, line);) {
    // A line of spaces gives npos and counts as blank. A comment after a value stays part of its
    // line, so losing it shows up as a change.
    const size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line[first] != '#') out.push_back(line);
  }
  return out;
}

// The content lines of `x` that neither `whole` nor `y` has: lines the
// writer leaves out (a derived key written out) that a save removed.
size_t removed_extra_lines(const std::string& x, const std::string& whole, const std::string& y) {
  // A multiset, because equal lines are common and each may account for only one line of `x`. If
  // `x` has a line twice and the other two texts hold it once between them, one is counted.
  std::multiset<std::string> kept;
  for (const auto& l : content_lines(whole)) kept.insert(l);
  for (const auto& l : content_lines(y)) kept.insert(l);
  size_t n = 0;
  for (const auto& l : content_lines(x)) {
    auto hit = kept.find(l);
    if (hit == kept.end()) ++n;
    else kept.erase(hit);
  }
  return n;
}

// The content lines that differ between two texts (removed plus added, by
// a longest common subsequence).
size_t changed_lines(const std::string& x, const std::string& y) {
  const auto a = content_lines(x), b = content_lines(y);
  // Cell [i][j] holds the length of the longest common subsequence of the lines from i in `a` and
  // from j in `b`. Filling from the end has the neighbours ready, and the extra row and column of
  // zeros spare the edge checks.
  std::vector<std::vector<size_t>> len(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;)
      len[i][j] = a[i] == b[j] ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
  // Lines outside the common part are counted on both sides: A, B, C against A, X, C share two
  // lines, so 3 + 3 - 4 = 2, one removed and one added.
  return a.size() + b.size() - 2 * len[0][0];
}

TEST(PatchedSave, EverySaveOfASeededEditSequenceLoadsToWhatWasSentAndKeepsTheRest) {
  const uint32_t seed = 51;
  for (std::string_view name : {"hello", "power_board", "retry", "shell_command", "rich"}) {
    // A comment of the user's before every section and at the end.
    std::string text = example(name);
    // The leading line break limits the match to keys at the start of a line, so the nested
    // `unit:` of a measurement is not taken for the section.
    for (std::string_view section : {"\nexecution:", "\nunit:", "\nplugs:", "\nsetup:", "\nmain:", "\nteardown:"})
      if (text.find(section) != std::string::npos) text = with(text, section, "\n# mine" + std::string(section));
    text += "# kept at the end\n";
    // The header is all that stands before the name line. It ends there because renaming the
    // procedure changes that line itself.
    const size_t header = text.find("\nname:") + 1;
    Saving s(text);
    Editor editor(config_of(text), seed);
    for (int step = 0; step < 40; ++step) {
      const std::string what = editor.edit();
      SCOPED_TRACE(std::string(name) + " step " + std::to_string(step) + ": " + what);
      // Reads the same JSON text that the save receives, so the expectations below rest on the
      // input and not on the saved file.
      auto sent = procedure::schema::read_procedure_json(doc::write_json(editor.config()));
      ASSERT_TRUE(sent) << sent.error();
      // Must come before `sent` is used as the expected result, both for the line count and for
      // the comparison of what was loaded.
      make_expected_values_boolean(*sent);
      // Texts and models are both taken from the file as it was before this save, so their keys
      // match.
      const auto before = item_texts(text);
      const auto models_before = item_models(loaded(text));
      const std::string saved = s.save(editor.config());
      // No more content lines change than between the whole texts of the
      // two procedures, but for written-out lines the writer leaves out.
      const std::string whole_before = procedure_file_text(loaded(text));
      // Renaming a phase typically changes one line of the whole text, counted as 2, so the
      // patched file may differ by 2 as well. If the save also drops a written-out key that the
      // writer omits, the second term allows 1 more.
      EXPECT_LE(changed_lines(text, saved), changed_lines(whole_before, procedure_file_text(*sent)) +
                                                removed_extra_lines(text, whole_before, saved))
          << text << "\n----\n" << saved;
      // The comparison can be made with the procedure sent, as no edit creates a text with outer
      // spaces that reading would trim.
      EXPECT_EQ(procedure::schema::write_procedure_json(loaded(saved)), procedure::schema::write_procedure_json(*sent));
      // What the edit did not touch keeps its bytes.
      EXPECT_EQ(saved.substr(0, header), text.substr(0, header));
      EXPECT_TRUE(saved.ends_with("# kept at the end\n"));
      const auto models_after = item_models(*sent);
      for (const auto& [key, item] : before) {
        auto now = models_after.find(key);
        // Leaves out items that the edit removed or whose model it changed. at() finds each key
        // because both maps come from the same text.
        if (now == models_after.end() || now->second != models_before.at(key)) continue;
        // Searches the entire file, because a moved phase may stand elsewhere but must still have
        // its old bytes, including comments within it.
        EXPECT_NE(saved.find(item), std::string::npos) << key << " lost its text:\n" << item << "\nin:\n" << saved;
      }
      // Stops the test, the remaining examples included, as later steps would build on a text
      // already known to be wrong.
      if (testing::Test::HasFailure()) return;
      // The next save patches this output, so small losses would add up over the 40 steps and be
      // seen.
      text = saved;
    }
  }
}

}  // namespace
}  // namespace zr::editor::commands
