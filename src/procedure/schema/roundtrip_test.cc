// A procedure that holds every record kind goes YAML -> model -> JSON ->
// model -> YAML; the second save must equal the first byte for byte, and
// both models must be equal (but for what JSON cannot carry).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "doc/json.h"
#include "procedure/loader/loader.h"
#include "procedure/schema/procedure.h"

namespace zr::procedure::schema {
namespace {

std::string fixture_path() { return std::string(ZR_SOURCE_DIR) + "/src/procedure/schema/testdata/rich.yaml"; }

TEST(RoundTrip, RichProcedureThroughJsonSavesTheSameYaml) {
  auto loaded = loader::load_procedure_definition(fixture_path());
  ASSERT_TRUE(loaded) << loaded.error();
  const ProcedureDefinition& def = *loaded;

  std::string first = write_procedure_yaml(def);
  auto reread = read_procedure_yaml(first);
  ASSERT_TRUE(reread) << reread.error() << "\n" << first;
  // (Model equality would fail on the NaN value; compare what is saved.)
  EXPECT_EQ(write_procedure_yaml(ProcedureDefinition::from(std::move(*reread))), first);

  std::string json = write_procedure_json(def);
  auto from_json = read_procedure_json(json);
  ASSERT_TRUE(from_json) << from_json.error() << "\n" << json;
  std::string second = write_procedure_yaml(*from_json);
  // JSON has no form for non-finite numbers: the .inf limit and the .nan
  // progress value come back absent. Everything else is kept.
  std::string expected;
  size_t dropped = 0;
  for (size_t at = 0; at < first.size();) {
    size_t end = first.find('\n', at) + 1;
    std::string_view line(first.data() + at, end - at);
    bool gone = line.ends_with("expected_value: .inf\n") || line.ends_with("default_value: .nan\n");
    if (gone) ++dropped;
    else expected += line;
    at = end;
  }
  EXPECT_EQ(dropped, 2u);
  EXPECT_EQ(second, expected);
  // A second trip changes nothing.
  auto again = read_procedure_json(write_procedure_json(*from_json));
  ASSERT_TRUE(again);
  EXPECT_EQ(write_procedure_yaml(*again), second);
}

TEST(RoundTrip, DerivedKeysAndDefaultsInBothForms) {
  auto loaded = loader::load_procedure_definition(fixture_path());
  ASSERT_TRUE(loaded) << loaded.error();
  const auto& def = *loaded;
  EXPECT_EQ(def.name, "Power Board Functional Test");
  EXPECT_EQ(def.version, "2.10");
  EXPECT_EQ(def.plugs[0].key, "power_supply");
  EXPECT_EQ(def.execution->slots[0].key, "slot_a");
  EXPECT_EQ(def.setup[1].key, "flash_firmware");
  EXPECT_EQ(def.main[1].ui->components->at(0).key, "text");
  EXPECT_EQ(def.main[1].ui->components->at(1).key, "led_colour");
  auto flat = def.get_flat_phases();
  ASSERT_EQ(flat.size(), 6u);
  EXPECT_EQ(flat[2].scope, Scope::Each);

  std::string json = write_procedure_json(def);
  EXPECT_NE(json.find(R"("timeout":90000)"), std::string::npos);
  EXPECT_NE(json.find(R"("delay":1500)"), std::string::npos);
  std::string yaml = write_procedure_yaml(def);
  EXPECT_NE(yaml.find("timeout: 1m30s"), std::string::npos);
  EXPECT_NE(yaml.find("delay: 0\n"), std::string::npos);  // zero reads back
  EXPECT_EQ(yaml.find("key: power_supply"), std::string::npos);  // derived keys are left out
}

}  // namespace
}  // namespace zr::procedure::schema
