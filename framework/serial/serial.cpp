#include "framework/serial/serial.h"

namespace vorla {
namespace {

struct serial_state {
  int com_port = 0;      // 1..8, 0 for none
  bool use_bios = true;  // the BIOS-style driver; closing the port selects it again
};
serial_state serial;

}  // namespace

void com_close() { serial.use_bios = true; }

}  // namespace vorla
