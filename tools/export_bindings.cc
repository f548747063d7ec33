// export_bindings: writes the front end's bindings module from the back
// end's contract registry.
//
//   export_bindings OUT               write OUT
//   export_bindings --check COMMITTED OUT
//                                     write OUT, then fail when COMMITTED
//                                     differs from it
//   export_bindings --payload-checks PROCEDURE_FILE OUT BINDINGS_IMPORT
//                                     write the golden payloads of
//                                     contract/payload_checks.h to OUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "contract/contract.h"
#include "contract/payload_checks.h"
#include "contract/typescript.h"

namespace {

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  std::string text = zr::contract::render_bindings(zr::contract::build_contract());
  if (argc == 2) {
    if (!write_file(argv[1], text)) {
      std::cerr << "export_bindings: cannot write " << argv[1] << "\n";
      return 1;
    }
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--check") {
    if (!write_file(argv[3], text)) {
      std::cerr << "export_bindings: cannot write " << argv[3] << "\n";
      return 1;
    }
    std::ifstream committed(argv[2], std::ios::binary);
    std::stringstream buf;
    buf << committed.rdbuf();
    if (!committed || buf.str() != text) {
      std::cerr << argv[2] << " differs from the bindings the registry gives (" << argv[3]
                << "). Refresh it with: cmake --build build --target refresh_bindings\n";
      return 1;
    }
    return 0;
  }
  if (argc == 5 && std::string(argv[1]) == "--payload-checks") {
    zr::Result<std::string> checks = zr::contract::render_payload_checks(argv[2], argv[4]);
    if (!checks) {
      std::cerr << "export_bindings: " << checks.error() << "\n";
      return 1;
    }
    if (!write_file(argv[3], *checks)) {
      std::cerr << "export_bindings: cannot write " << argv[3] << "\n";
      return 1;
    }
    return 0;
  }
  std::cerr << "usage: export_bindings OUT | --check COMMITTED OUT | --payload-checks PROCEDURE_FILE OUT BINDINGS_IMPORT\n";
  return 2;
}
