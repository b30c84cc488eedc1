/*
 * Fills pcbdat from the configuration file in session.system_dir, and ends the program if it does
 * not open. The PCBOARD.SYS record must be filled beforehand, as seven_bit is derived from it.
 */
#include "framework/pcboard/pcbdat_file.h"

#include <string>

#include "framework/display/macros.h"
#include "framework/files/dosfile.h"
#include "framework/files/fatal.h"
#include "framework/files/reader.h"
#include "framework/pcboard/config.h"
#include "framework/pcboard/pcbsys.h"
#include "framework/session/session.h"
#include "framework/support/console.h"
#include "framework/support/util.h"

namespace vorla {

void read_pcbdat() {
  const std::string path = path_join(session.system_dir, pcbdat_name);
  openfile(path);
  if (!openfile_ok()) {
    set_current_file(path);
    open_failed(pcbdat_open_code);
  }
  pcbdat_read_lines(pcbdat);
  // A version mismatch only warns; loading goes on.
  if (!pcbdat_version_ok(pcbdat.version_line)) console_write_line(pcbdat_version_warning);
  load_default_color();
  closefile();
  pcbdat_finish(pcbdat);
  door_info.values.seven_bit = pcbsys_seven_bit(door_info.pcbsys);
}

}  // namespace vorla
