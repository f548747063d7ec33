#include "measurements/unmeasured.h"

#include <set>

namespace zr::measurements {

std::vector<std::string> add_unmeasured(std::vector<Measurement>& measurements,
                                        const std::vector<procedure::schema::MeasurementSpec>& declared,
                                        const std::string& timestamp) {
  std::set<std::string, std::less<>> named;
  for (const Measurement& m : measurements) named.insert(m.name);
  std::vector<std::string> added;
  for (const procedure::schema::MeasurementSpec& spec : declared) {
    if (!spec.validators || spec.validators->empty()) continue;
    if (!named.insert(spec.key).second) continue;
    Measurement m;
    m.name = spec.key;
    m.value = MeasurementValue::null();
    m.unit = spec.unit;
    m.timestamp = timestamp;
    m.validators = *spec.validators;
    for (ValidatorSpec& v : *m.validators) v.outcome = procedure::schema::ValidatorOutcome::Unset;
    m.description = spec.description;
    measurements.push_back(std::move(m));
    added.push_back(spec.key);
  }
  return added;
}

}  // namespace zr::measurements
