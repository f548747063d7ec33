// Series that do not fit their x axis.
#include "measurements/series_lengths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measurements/measurement.h"

namespace zr::measurements {
namespace {

// Goes through the real measurement parser by wrapping the text in its MultiDimensional form. A
// text that does not parse fails the test but still yields an empty value, so the remaining cases
// run.
MultiDimensionalSpec md(std::string_view json) {
  Result<MeasurementValue> v = parse_measurement_value(R"({"MultiDimensional": )" + std::string(json) + "}");
  EXPECT_TRUE(v) << json << ": " << v.error();
  return v ? std::get<MultiDimensionalSpec>(v->value) : MultiDimensionalSpec{};
}

TEST(SeriesLengthMismatches, EverySeriesWithDataAgainstTheXAxis) {
  // The first case needs the j delimiter because "Gain (dB)" contains the characters that would
  // end a plain raw string. Its third series takes the name gain_db from its legend; its last has
  // no data and is skipped.
  struct Case {
    const char* json;
    std::vector<SeriesLengthMismatch> mismatches;
  } cases[] = {
      {R"j({"x_axis": {"data": [1, 2, 3]}, "y_axis": [{"key": "a", "data": [1, 2, 3]}, {"data": ["p", "q"]},
           {"legend": "Gain (dB)", "data": []}, {}]})j",
       {{"y_axis[1]", 3, 2}, {"gain_db", 3, 0}}},
      {R"({"x_axis": {}, "y_axis": [{"data": [1]}]})", {}},
      {R"({"x_axis": {"data": []}, "y_axis": [{"data": []}]})", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(series_length_mismatches(md(c.json)), c.mismatches) << c.json;
  EXPECT_EQ(describe_mismatch("spectrum", {"amp", 3, 2}),
            "Measurement 'spectrum' has series of different lengths: x axis 3, y series 'amp' 2");
}

}  // namespace
}  // namespace zr::measurements
