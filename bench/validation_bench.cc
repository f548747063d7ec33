// The editor's validation of a generated procedure of 2,000 phases
// (measurements, dependencies, 200 module files), each against a baseline
// measured in the same run:
//   (a) load_and_validate without plugs / the strict load of the same file
//       (load_procedure_definition); goal <= 1.5;
//   (b) extract_phase_plugs with 5 plugs on an up-to-date environment / a
//       bare `uv sync --group studio` plus one `python -c` that parses the
//       same module files with ast; goal <= 1.3.
// Needs uv on the search path (scripts/test.sh sets the environment).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "procedure/loader/loader.h"
#include "process/run.h"
#include "python/environment.h"
#include "timer.h"
#include "validation/plugs.h"
#include "validation/validation.h"

namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so a path such as phases/m0.py works in a fresh folder, and
// replaces a file that already exists.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Returns the procedure as YAML text. With plugs = 0 the whole "plugs:" section is left out rather
// than written empty.
std::string generate(int phases, int plugs) {
  std::string s = "name: Bench procedure\nversion: '1.0'\n";
  if (plugs > 0) {
    s += "plugs:\n";
    for (int i = 0; i < plugs; ++i) s += fmt::format("  - name: Plug {0}\n    python: plugs:Plug{0}\n", i);
  }
  s += "main:\n";
  for (int i = 0; i < phases; ++i) {
    // Spreads the phases over 200 modules: phase 1234 calls f6 in m34 (1234 % 200 and 1234 / 200).
    // At 2,000 phases the functions run from f0 to f9, each used once; at 1,000 phases the same
    // 200 modules are used, but only f0 to f4. More than 2,000 phases would name functions that
    // main does not write.
    s += fmt::format(
        "  - name: Phase {0}\n"
        "    python: phases/m{1}.py:f{2}\n"
        "    timeout: 30s\n"
        "    measurements:\n"
        "      - name: Voltage {0}\n        unit: V\n"
        "        validators:\n          - operator: '>='\n            expected_value: 3.1\n"
        "      - name: Current {0}\n        unit: A\n",
        i, i % 200, i / 200);
    // Links the phases into one chain, each depending on the one before it; phase 0 has no
    // predecessor and so no depends_on.
    if (i > 0) s += fmt::format("    depends_on: [phase_{}]\n", i - 1);
  }
  return s;
}

// A fresh folder, removed with everything in it at the end.
struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zr-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    // Resolves symbolic links in the temporary path, so the paths built from it are absolute and
    // link-free.
    path_ = fs::canonical(tmpl);
  }
  ~TempDir() {
    // The error_code form reports failure without throwing; an exception leaving a destructor
    // would end the program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path path_;
};

// Returns the exit status, so main can write "return fail(...)" and the timed lambdas
// "std::exit(fail(...))".
int fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  return 1;
}

}  // namespace

int main() {
  using namespace zr;
  ::setenv("UV_PYTHON_DOWNLOADS", "never", 0);
  TempDir dir;
  std::string plugs_module;
  // Defines Plug0 to Plug4, the classes that the five plug entries of generate(2000, 5) point to.
  for (int i = 0; i < 5; ++i) plugs_module += fmt::format("class Plug{}:\n    pass\n", i);
  write(dir.path() / "plugs.py", plugs_module);
  std::vector<std::string> modules;
  for (int m = 0; m < 200; ++m) {
    std::string text = "import math\n\n";
    // Ten functions per module cover the f0 to f9 that generate refers to. Each takes two
    // neighbouring plugs, wrapping around: f4 and f9 take plug_4 and plug_0.
    for (int f = 0; f < 10; ++f)
      text += fmt::format("def f{}(run, plug_{}, plug_{}, measurements):\n    return math.pi\n\n", f, f % 5,
                          (f + 1) % 5);
    const fs::path p = dir.path() / fmt::format("phases/m{}.py", m);
    write(p, text);
    // Kept as full paths because the baseline in (b) passes them to python as arguments.
    modules.push_back(p.string());
  }
  const std::string without_plugs = generate(2000, 0);
  const std::string with_plugs = generate(2000, 5);
  const fs::path file = dir.path() / "procedure.yaml";
  write(file, without_plugs);
  std::printf("procedure of 2000 phases, %zu bytes, 200 modules\n", without_plugs.size());

  // (a)
  double strict = bench::best_seconds(5, [&] {
    // Takes the path, so reading the file is part of the baseline, while load_and_validate below
    // is handed the same text from memory.
    auto def = procedure::loader::load_procedure_definition(file);
    if (!def) std::exit(fail(def.error()));
  });
  double tolerant = bench::best_seconds(5, [&] {
    auto [def, result] = validation::load_and_validate(without_plugs, dir.path(), nullptr);
    if (!result.is_valid) std::exit(fail("unexpected findings: " + result.diagnostics.at(0).message));
  });
  bench::report("(a) strict load (baseline)", strict, strict);
  bench::report("(a) load_and_validate, no plugs", tolerant, strict);

  // (b): the environment made up to date first.
  auto python = python::resolve_python_internal(dir.path(), nullptr);
  // The resolved interpreter also runs the ast script of the baseline.
  if (!python) return fail(python.error());
  // Parsed straight from the text, outside the timing; procedure.yaml on disk stays the version
  // without plugs.
  auto def = procedure::schema::read_procedure_yaml(with_plugs);
  if (!def) return fail(def.error());
  const auto procedure = procedure::schema::ProcedureDefinition::from(std::move(*def));
  // One round is two child processes: the sync, then a single python that parses all 200 modules.
  double bare = bench::best_seconds(3, [&] {
    process::Command uv("uv", {"sync", "--group", "studio"});
    uv.set_env("UV_PROJECT_ENVIRONMENT", ".venv").current_dir(dir.path());
    auto o = process::run_to_end(std::move(uv));
    if (!o || !o->status.success()) std::exit(fail("uv sync failed"));
    process::Command parse(*python, {"-c",
                                     "import ast, sys\n"
                                     "for f in sys.argv[1:]:\n"
                                     "    with open(f, 'rb') as h:\n"
                                     "        ast.parse(h.read())\n"});
    for (const auto& m : modules) parse.arg(m);
    auto p = process::run_to_end(std::move(parse));
    if (!p || !p->status.success()) std::exit(fail("python failed"));
  });
  size_t found = 0;
  double inference = bench::best_seconds(3, [&] {
    found = validation::extract_phase_plugs(procedure, dir.path(), nullptr).size();
  });
  // A lower count would mean the timing covered only part of the work, so no ratio is printed from
  // it.
  if (found != 2000) return fail(fmt::format("inference found {} phases, not 2000", found));
  // The same modules from 1,000 phases: the records fit one argument.
  auto half_def = procedure::schema::read_procedure_yaml(generate(1000, 5));
  if (!half_def) return fail(half_def.error());
  const auto half = procedure::schema::ProcedureDefinition::from(std::move(*half_def));
  // Only the number of batches is needed, for the printed run count, so this call is not timed.
  const size_t half_runs = validation::module_record_batches(half, dir.path(), 131071).size();
  double one_run = bench::best_seconds(3, [&] { found = validation::extract_phase_plugs(half, dir.path(), nullptr).size(); });
  // Like the record batches below, this step is timed on its own to show how much it adds to
  // extract_phase_plugs. Both are reported against the bare baseline, so their ratios compare
  // directly with the total's.
  double resolve = bench::best_seconds(3, [&] {
    if (!python::resolve_python_internal(dir.path(), nullptr)) std::exit(fail("resolve failed"));
  });
  size_t batch_count = 0;
  double records = bench::best_seconds(3, [&] {
    batch_count = validation::module_record_batches(procedure, dir.path(), 131071).size();
  });
  bench::report("(b) uv sync + python ast (baseline)", bare, bare);
  bench::report("    of which module records", records, bare);
  std::printf("    (%zu runs)\n", batch_count);
  bench::report("    of which resolve_python_internal", resolve, bare);
  bench::report("(b) extract_phase_plugs, 5 plugs", inference, bare);
  std::printf("    1,000 phases (%zu run):\n", half_runs);
  bench::report("(b) extract_phase_plugs, 1,000 phases", one_run, bare);
  // Only these two ratios have goals; the 1,000-phase figure is for information. A missed goal
  // does not change the exit status.
  std::printf("a = %.2f (goal <= 1.5), b = %.2f (goal <= 1.3)\n", tolerant / strict, inference / bare);
  return 0;
}
