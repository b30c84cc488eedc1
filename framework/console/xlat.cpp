#include "framework/console/xlat.h"

#include "framework/input/line.h"

namespace vorla {

// The translation file itself is not read yet: every answer passes as if the file named did not
// exist, which is the case on a system that keeps none.
void xlat([[maybe_unused]] std::string_view name) {
  get_command();
  unget_command();
}

}  // namespace vorla
