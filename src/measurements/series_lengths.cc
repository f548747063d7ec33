/*
 * Counts the points of the x axis once, then walks the y series and records each one whose data
 * has another count; a second function words one such record for a log.
 */
#include "measurements/series_lengths.h"

#include <fmt/format.h>

#include <optional>
#include <variant>

namespace zr::measurements {
namespace {

using procedure::schema::AxisData;

// Any kind but Numeric is read as strings. The kind must agree with the variant's alternative, or
// std::get throws.
size_t points(const AxisData& data) {
  if (data.kind() == AxisData::Kind::Numeric) return std::get<std::vector<double>>(data.values).size();
  return std::get<std::vector<std::string>>(data.values).size();
}

}  // namespace

std::vector<SeriesLengthMismatch> series_length_mismatches(const procedure::schema::MultiDimensionalSpec& md) {
  std::vector<SeriesLengthMismatch> out;
  if (!md.x_axis.data) return out;
  const size_t x_points = points(*md.x_axis.data);
  for (size_t i = 0; i < md.y_axis.size(); ++i) {
    const procedure::schema::AxisSpec& y = md.y_axis[i];
    // An empty list still counts as data: 0 points against 3 is a mismatch, whereas absent data is
    // skipped.
    if (!y.data || points(*y.data) == x_points) continue;
    std::optional<std::string> key = y.effective_key();
    out.push_back({key ? std::move(*key) : fmt::format("y_axis[{}]", i), x_points, points(*y.data)});
  }
  return out;
}

std::string describe_mismatch(std::string_view measurement, const SeriesLengthMismatch& mismatch) {
  return fmt::format("Measurement '{}' has series of different lengths: x axis {}, y series '{}' {}", measurement,
                     mismatch.x_points, mismatch.series, mismatch.y_points);
}

}  // namespace zr::measurements
