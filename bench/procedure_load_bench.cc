// Loading and writing a large procedure against a bare libyaml event scan of
// the same text. Prints b/a (strict load + validate) and c/a (to_yaml + write).
// Then the refusal of a hostile document (a 1 MiB anchored scalar aliased
// 1500 times) against a bare libyaml scan of the same bytes: d/e.
#include <yaml.h>

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "hostile_yaml.h"
#include "procedure/schema/procedure.h"
#include "timer.h"

namespace {

// Each phase has two measurements with three validators between them and a form of two components,
// so the text has nested lists, quoted strings and a flow sequence. The one argument i fills every
// {0}; a literal brace added to this text would have to be doubled.
std::string generate(int phases) {
  std::string s = "name: Bench procedure\nversion: '1.0'\nplugs:\n  - name: Power Supply\n    python: plugs/psu.py:Psu\nmain:\n";
  for (int i = 0; i < phases; ++i) {
    s += fmt::format(
        "  - name: Phase {0}\n"
        "    python: phases/p{0}.py:run\n"
        "    timeout: 30s\n"
        "    retry:\n      limit: 2\n      delay: 500ms\n"
        "    measurements:\n"
        "      - name: Voltage {0}\n        unit: V\n"
        "        validators:\n          - operator: '>='\n            expected_value: 3.1\n"
        "          - operator: '<='\n            expected_value: 3.5\n"
        "      - name: Current {0}\n        unit: A\n"
        "        validators:\n          - operator: in_range\n            expected_value: [0.1, 0.5]\n"
        "    ui:\n      components:\n"
        "        - type: text_input\n          label: Serial {0}\n          required: true\n"
        "        - type: select\n          label: Mode\n          options:\n"
        "            - value: a\n              label: A\n            - value: b\n              label: B\n",
        i);
  }
  return s;
}

// Pulls events until the stream ends and drops them, building nothing, which makes it a floor for
// any loader on libyaml. A parse error also ends the loop. The parser reads the text in place, so
// the string must outlive it.
void scan(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  yaml_event_t event;
  for (;;) {
    if (!yaml_parser_parse(&parser, &event)) break;
    // Read before the delete, which clears the event along with its type.
    bool done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    if (done) break;
  }
  yaml_parser_delete(&parser);
}

}  // namespace

int main() {
  using namespace zr::procedure::schema;
  const std::string text = generate(2000);
  std::printf("procedure of 2000 phases, %zu bytes\n", text.size());
  double a = zr::bench::best_seconds(5, [&] { scan(text); });
  // Kept outside the timed code because the writing benchmark below serialises what the last load
  // left here; the load has to run first.
  ProcedureDefinition def;
  double b = zr::bench::best_seconds(5, [&] {
    auto y = read_procedure_yaml(text);
    if (!y) { std::fprintf(stderr, "%s\n", y.error().c_str()); std::exit(1); }
    def = ProcedureDefinition::from(std::move(*y));
    // validate() returns something that tests true when there is a problem, so an empty answer
    // means the procedure is valid.
    if (def.validate()) { std::fprintf(stderr, "unexpected validation failure\n"); std::exit(1); }
  });
  std::string out;
  double c = zr::bench::best_seconds(5, [&] { out = write_procedure_yaml(def); });
  zr::bench::report("(a) libyaml event scan", a, a);
  zr::bench::report("(b) strict load + validate", b, a);
  zr::bench::report("(c) to_yaml + write", c, a);
  std::printf("b/a = %.2f (goal <= 3), c/a = %.2f\n", b / a, c / a);

  const std::string hostile = zr::test::long_anchored_scalar();
  std::printf("hostile document: a 1 MiB anchored scalar aliased 1500 times, %zu bytes\n", hostile.size());
  // An alias is one small event to the scan, however large its target. Expanding all 1500 would
  // copy about 1.5 GiB, so a ratio near the goal shows that the refusal comes without that work.
  double e = zr::bench::best_seconds(5, [&] { scan(hostile); });
  double d = zr::bench::best_seconds(5, [&] {
    auto y = read_procedure_yaml(hostile);
    // Success is the failure case here: a document that loads ends the benchmark with status 1.
    if (y) { std::fprintf(stderr, "the hostile document loaded\n"); std::exit(1); }
  });
  zr::bench::report("(e) libyaml event scan", e, e);
  zr::bench::report("(d) strict load, refused", d, e);
  std::printf("d/e = %.2f (goal <= 3)\n", d / e);
  return 0;
}
