#include "framework/console/node_status.h"

#include <cstdint>

#include "framework/pcboard/config.h"
#include "framework/support/util.h"

namespace vorla {
namespace {

struct node_status_state {
  bool chat_requests_on = true;          // cleared once a request has been shown
  std::int32_t last_request_check = 0;   // seconds of the day of the last check
};
node_status_state node;

constexpr std::int32_t seconds_per_day = 86400;

// Whether the interval has passed since the last check; when it has, the check is noted.
bool check_due() {
  std::int32_t now = seconds_of_day();
  if (now < node.last_request_check) now += seconds_per_day;
  if (now < node.last_request_check + pcbdat.chat_poll_seconds) return false;
  node.last_request_check = now;
  return true;
}

}  // namespace

void node_status_reset() { node = node_status_state{}; }

void check_chat_request() {
  if (!pcbdat.network || !node.chat_requests_on) return;
  if (!check_due()) return;
  // Reading the node status file comes with the node status display; until then there is no
  // file to read, which shows nothing.
}

}  // namespace vorla
