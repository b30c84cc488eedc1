// Vorla: the BBS-list door. Entry point: the framework's unit initialisation, then the door.
#include <string>
#include <vector>

#include "door/door.h"
#include "framework/lifecycle/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
  vorla::init_units(params);
  return vorla::door_entry();
}
