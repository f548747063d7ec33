// Fuzzes the procedure file path end to end: YAML text -> tree -> strict
// decoder -> model -> field rules -> YAML and JSON writers -> read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "procedure/schema/procedure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zr::procedure::schema;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto yaml = read_procedure_yaml(text);
  if (!yaml) return 0;
  auto def = ProcedureDefinition::from(std::move(*yaml));
  (void)def.validate();
  (void)def.get_flat_phases();
  // What the writer produces must read back to the same model.
  std::string written = write_procedure_yaml(def);
  auto again = read_procedure_yaml(written);
  if (!again) std::abort();
  auto def2 = ProcedureDefinition::from(std::move(*again));
  if (write_procedure_yaml(def2) != written) std::abort();
  (void)write_procedure_json(def);
  return 0;
}
