// File: measurements/series_lengths.h
//
// Series that do not fit their x axis. A multi-dimensional value pairs the
// i-th point of every y series with the i-th point of the x axis, so a y
// series whose data has another number of points than the x axis's cannot
// be charted or judged point by point: series_length_mismatches() lists
// them, check_all_measurements_pass() fails a measurement that has one, and
// the worker writes describe_mismatch() into the phase's log. Only axes that
// carry data are compared. Pure.
//
// Example:
//   for (const SeriesLengthMismatch& m : series_length_mismatches(md))
//     log(describe_mismatch("spectrum", m));
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "procedure/schema/measurement.h"

namespace zr::measurements {

// SeriesLengthMismatch
//
// One y series (named by its effective key, else "y_axis[<index>]") and
// the numbers of points of the x axis and of the series.
struct SeriesLengthMismatch {
  std::string series;
  size_t x_points = 0;
  size_t y_points = 0;

  bool operator==(const SeriesLengthMismatch&) const = default;
};

// series_length_mismatches()
//
// The y series with data whose length differs from the x axis's data, in
// y_axis order; none when the x axis has no data.
std::vector<SeriesLengthMismatch> series_length_mismatches(const procedure::schema::MultiDimensionalSpec& md);

// describe_mismatch()
//
// "Measurement '<name>' has series of different lengths: x axis 3, y series
// 'amp' 2".
std::string describe_mismatch(std::string_view measurement, const SeriesLengthMismatch& mismatch);

}  // namespace zr::measurements
