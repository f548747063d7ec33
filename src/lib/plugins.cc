#include "lib/plugins.h"

namespace zr::lib {

void register_plugins(DesktopApp& app) {
  // The service plug-ins (src/shell/plugins/) are added here, in the order
  // of the file comment, as they are built.
  (void)app;
}

}  // namespace zr::lib
