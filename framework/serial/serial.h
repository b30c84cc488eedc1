// The caller's serial line: port selection, the two drivers (interrupt-style rings or the
// BIOS-style direct calls) over a host transport, and the operations the input and output
// layers use. Until a port is opened every operation is a silent no-op.
#pragma once

namespace vorla {

// Closes the port: drains and restores the line; afterwards `use_bios` is true.
void com_close();

}  // namespace vorla
