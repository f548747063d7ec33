// File: doc/float_format.h
//
// The float layout of the procedure files, reports and events: the shortest
// decimal digits that read back to the same double, always with a point or
// an exponent.
//
//   decimal exponent of the first significant digit in [-5, 15]: plain
//   decimal notation, a whole number keeping ".0" (5.0, 0.0, -3.0, 0.00001,
//   0.25, 1000000000000000.0); otherwise exponent notation with a point after
//   the first digit when there are more digits: YAML 1e16, 1.5e-7; JSON
//   1e+16, 1.5e-7. Non-finite: YAML .inf, -.inf, .nan; JSON null.
#pragma once

#include <string>

namespace zr::doc {

enum class FloatFlavor { Yaml, Json };

void append_f64(std::string& out, double v, FloatFlavor flavor);
std::string format_f64(double v, FloatFlavor flavor);

}  // namespace zr::doc
