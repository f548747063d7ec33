// Shared by the benchmarks that run whole procedures (die() is timer.h's):
// writing a fixture file, and the project file of the examples (the
// "studio" group a worker needs).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "timer.h"

namespace zr::bench {

inline void write(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline constexpr const char* kStudioProject =
    "[project]\nname = \"procedure\"\nversion = \"0.1.0\"\nrequires-python = \">=3.9\"\ndependencies = []\n\n"
    "[dependency-groups]\nstudio = [\"grpcio>=1.76.0\", \"portpicker\", \"protobuf\"]\n";

}  // namespace zr::bench
