// The procedure JSON the front end receives, against the exported
// definitions: the keys the writer leaves out, derives or writes as null.
#include <gtest/gtest.h>

#include <limits>

#include "doc/json.h"
#include "procedure/schema/procedure.h"

namespace zr::contract {
namespace {

// The procedure read from `procedure_json`, with the first component's `max`
// made infinite (JSON text cannot carry it), as written for the front end.
std::string written(std::string_view procedure_json) {
  Result<procedure::schema::ProcedureDefinition> p = procedure::schema::read_procedure_json(procedure_json);
  EXPECT_TRUE(p.has_value()) << (p ? "" : p.error());
  if (!p) return "";
  p->main.at(0).ui.value().components.value().at(0).max = std::numeric_limits<double>::infinity();
  return doc::write_json(p->to_json());
}

TEST(ProcedureJson, OmittedDerivedAndNullKeys) {
  std::string json = written(R"({"name":"Omit","version":"1",
    "unit":{"sub_units":[{"label":"Main Battery"}]},
    "main":[{"key":"p","name":"P","timeout":"1h30m",
      "measurements":[{"key":"m","name":"M","x_axis":{"key":"supply_voltage"},
        "validators":[{"operator":"in","expected_value":[1,"a"]}]}],
      "ui":{"components":[{"type":"number_input","key":"n","max":5}]}}]})");
  struct Case {
    const char* what;
    const char* fragment;
  };
  for (Case c : {Case{"timeout in milliseconds", R"("timeout":5400000)"},
                 Case{"sub-unit with derived key and null serial", R"({"label":"Main Battery","key":"main_battery","serial_number":null})"},
                 Case{"legend derived from the key", R"("legend":"Supply Voltage")"},
                 Case{"mixed expected values pass through", R"("expected_value":[1,"a"])"},
                 Case{"a value that is not finite is null", R"("max":null)"}}) {
    EXPECT_NE(json.find(c.fragment), std::string::npos) << c.what << "\n" << json;
  }
  for (const char* absent : {R"("setup")", R"("teardown")", R"("enabled")", R"("depends_on")",
                             R"("auto_identify")"}) {
    EXPECT_EQ(json.find(absent), std::string::npos) << absent << "\n" << json;
  }
}

}  // namespace
}  // namespace zr::contract
