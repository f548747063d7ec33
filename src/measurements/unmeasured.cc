/*
 * Finds declared limits that gave no verdict, in two separate passes. The first appends an entry
 * for each limited declaration that no measurement names and returns the keys it added. The second
 * takes those keys as its exclusion list and reports the remaining measurements with an UNSET
 * validator, so a limit is not reported under both headings.
 */
#include "measurements/unmeasured.h"

#include <algorithm>
#include <optional>
#include <set>

namespace zr::measurements {
namespace {

using procedure::schema::AggregationSpec;
using procedure::schema::AxisSpec;

// An absent list and an empty one both mean no limits.
template <class T>
bool non_empty(const std::optional<std::vector<T>>& list) {
  return list && !list->empty();
}

bool limited(const std::optional<std::vector<AggregationSpec>>& aggregations) {
  return aggregations && std::any_of(aggregations->begin(), aggregations->end(),
                                     [](const AggregationSpec& a) { return non_empty(a.validators); });
}

bool limited(const AxisSpec& axis) { return non_empty(axis.validators) || limited(axis.aggregations); }

// Whether the declaration judges anything: validators of its own, of its
// aggregations, of its axes or of their aggregations.
bool limited(const procedure::schema::MeasurementSpec& spec) {
  if (non_empty(spec.validators) || limited(spec.aggregations)) return true;
  if (spec.x_axis && limited(*spec.x_axis)) return true;
  return spec.y_axis && std::any_of(spec.y_axis->begin(), spec.y_axis->end(),
                                    [](const AxisSpec& y) { return limited(y); });
}

}  // namespace

std::vector<std::string> add_unmeasured(std::vector<Measurement>& measurements,
                                        const std::vector<procedure::schema::MeasurementSpec>& declared,
                                        const std::string& timestamp) {
  // Starts with the names already measured and grows with each key added, so one lookup covers
  // both.
  std::set<std::string, std::less<>> named;
  for (const Measurement& m : measurements) named.insert(m.name);
  std::vector<std::string> added;
  for (const procedure::schema::MeasurementSpec& spec : declared) {
    // Tested before the key is inserted: a declaration without limits must not claim a key that a
    // later, limited declaration shares.
    if (!limited(spec)) continue;
    if (!named.insert(spec.key).second) continue;
    Measurement m;
    m.name = spec.key;
    m.value = MeasurementValue::null();
    m.unit = spec.unit;
    m.timestamp = timestamp;
    // When the limits sit only on axes or aggregations, the entry's validators stay absent.
    if (non_empty(spec.validators)) {
      m.validators = *spec.validators;
      // Changes the entry's copy; the declaration keeps its own outcomes.
      for (ValidatorSpec& v : *m.validators) v.outcome = procedure::schema::ValidatorOutcome::Unset;
    }
    m.description = spec.description;
    measurements.push_back(std::move(m));
    added.push_back(spec.key);
  }
  return added;
}

std::vector<std::string> unjudged_measurements(const std::vector<Measurement>& measurements,
                                               const std::vector<std::string>& unmeasured) {
  std::set<std::string, std::less<>> seen(unmeasured.begin(), unmeasured.end());
  std::vector<std::string> out;
  for (const Measurement& m : measurements) {
    // An empty validator list gets past this test but holds no UNSET, so it is dropped below.
    if (!m.validators || seen.contains(m.name)) continue;
    const bool unset = std::any_of(m.validators->begin(), m.validators->end(), [](const ValidatorSpec& v) {
      return v.outcome == procedure::schema::ValidatorOutcome::Unset;
    });
    if (!unset) continue;
    // Marked only once an UNSET is found, so a judged entry does not hide a later unjudged one of
    // the same name.
    seen.insert(m.name);
    out.push_back(m.name);
  }
  return out;
}

}  // namespace zr::measurements
