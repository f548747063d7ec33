// Fuzzes the model's JSON form: JSON text -> tree -> strict decoder -> model,
// then the JSON writer and the YAML writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "procedure/schema/procedure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zr::procedure::schema;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto def = read_procedure_json(text);
  if (!def) return 0;
  (void)def->validate();
  std::string json = write_procedure_json(*def);
  (void)read_procedure_json(json);
  (void)write_procedure_yaml(*def);
  return 0;
}
