/*
 * Settles where the board's configuration lies and loads it in one pass, leaving the results in
 * `pcbdat` and `door_info`; session.system_dir must be set first.
 */
#include "framework/policy/pcbdat_file.h"

#include <string>

#include "framework/conversation/macros.h"
#include "framework/base/dosfile.h"
#include "framework/policy/fatal.h"
#include "framework/base/reader.h"
#include "framework/base/config.h"
#include "framework/base/pcbsys.h"
#include "framework/base/session.h"
#include "framework/base/console.h"
#include "framework/base/util.h"
#include "host/settings.h"

namespace vorla {

std::string pcbdat_path() {
  return host_setting_or("pcboard_dat", path_join(session.system_dir, pcbdat_name));
}

bool pcbdat_available() {
  return !host_setting_or("pcboard_dat", "").empty() || dos_exists(pcbdat_path());
}

void read_pcbdat() {
  const std::string path = pcbdat_path();
  openfile(path);
  if (!openfile_ok()) {
    // open_failed takes the name it reports from current_file(), so the path is put there first.
    set_current_file(path);
    open_failed(pcbdat_open_code);
  }
  pcbdat_read_lines(pcbdat);
  if (!pcbdat_version_ok(pcbdat.version_line)) console_write_line(pcbdat_version_warning);
  load_default_color();
  closefile();
  pcbdat_finish(pcbdat);
  // Computed from the PCBOARD.SYS record as it stands now, so that record must be filled
  // beforehand.
  door_info.values.seven_bit = pcbsys_seven_bit(door_info.pcbsys);
}

}  // namespace vorla
