// Vorla: the BBS-list door. Entry point.
#include <cstdio>

#include "framework/session/usage.h"

int main(int argc, char** argv) {
  (void)argv;
  if (argc - 1 < 2) {
    std::fwrite(vorla::usage_text.data(), 1, vorla::usage_text.size(), stdout);
    return 99;
  }
  return 0;
}
