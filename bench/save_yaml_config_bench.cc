// save_yaml_config of a 2,000-phase procedure against its bare steps in the
// same run: the JSON read into the model, to_yaml, the YAML writer and one
// atomic replace of the file. Prints the ratio (goal <= 1.2).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "doc/yaml.h"
#include "editor/commands/save_yaml_config.h"
#include "procedure/schema/procedure.h"
#include "reports/atomic_file.h"
#include "timer.h"

namespace {

// Returns the procedure as one JSON text. The opening literal leaves the "main" array open, the
// loop fills it, and the closing "]}" ends the array and the object, so zero phases would still
// give valid JSON.
std::string generate_json(int phases) {
  std::string s = R"({"name": "Bench procedure", "version": "1.0",
    "execution": {"strategy": "phase_first", "workers": 4, "on_first_failure": "stop", "slots": [{"name": "Slot A"}]},
    "plugs": [{"name": "Power Supply", "python": "plugs/psu.py:Psu"}], "main": [)";
  for (int i = 0; i < phases; ++i) {
    // The comma goes before each phase but the first, because JSON allows none after the last
    // element.
    if (i) s += ",";
    // Doubled braces are fmt's escape for a literal brace, and {0} repeats the one argument: i = 7
    // gives "Phase 7", "phases/p7.py:run", "Voltage 7" and so on.
    s += fmt::format(
        R"({{"name": "Phase {0}", "python": "phases/p{0}.py:run", "timeout": 30000, "retry": {{"limit": 2, "delay": 500}},
            "measurements": [
              {{"name": "Voltage {0}", "unit": "V", "validators": [{{"operator": ">=", "expected_value": 3.1}},
                                                                 {{"operator": "<=", "expected_value": 3.5}}]}},
              {{"name": "Ready {0}", "validators": [{{"operator": "==", "expected_value": "true"}}]}}],
            "ui": {{"components": [{{"type": "text_input", "label": "Serial {0}", "required": true}}]}}}})",
        i);
  }
  s += "]}";
  return s;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  // mkdtemp overwrites the X's in this buffer, so it must be a writable string, and dir can be
  // taken from it only after the call.
  std::string tmpl = (fs::temp_directory_path() / "zr-save-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path dir = tmpl;
  const std::string file = (dir / "procedure.yaml").string();
  const std::string json = generate_json(2000);

  // Starts from the JSON text each time, as save_yaml_config does, so parsing counts on both
  // sides. Both also replace the same file.
  auto bare = [&] {
    auto def = zr::procedure::schema::read_procedure_json(json);
    if (!def) { std::fprintf(stderr, "%s\n", def.error().c_str()); std::exit(1); }
    std::string text = zr::doc::write_yaml(def->to_yaml().to_yaml_node());
    if (!zr::reports::replace_file_atomically(file, text)) std::exit(1);
  };
  auto save = [&] {
    auto saved = zr::editor::commands::save_yaml_config(file, json);
    if (!saved) { std::fprintf(stderr, "%s\n", saved.error().c_str()); std::exit(1); }
  };
  // Alternating rounds, best of each: the file's flush to disk is in both
  // and is the noisiest part.
  double a = 1e300, b = 1e300;
  // Each call times a single run, and the minimum is kept here across the 15 rounds.
  for (int round = 0; round < 15; ++round) {
    a = std::min(a, zr::bench::best_seconds(1, bare));
    b = std::min(b, zr::bench::best_seconds(1, save));
  }
  // Must be read before the folder is removed. Since save runs last in each round, this is the
  // size of the file that save_yaml_config wrote.
  const auto bytes = fs::file_size(file);
  fs::remove_all(dir);

  std::printf("procedure of 2000 phases, %zu bytes of JSON, %ju bytes of YAML\n", json.size(),
              static_cast<uintmax_t>(bytes));
  // Passing a as its own baseline prints ratio 1.00, the reference for the line below.
  zr::bench::report("(a) read JSON + to_yaml + write + replace", a, a);
  zr::bench::report("(b) save_yaml_config", b, a);
  std::printf("b/a = %.2f (goal <= 1.2)\n", b / a);
  return 0;
}
