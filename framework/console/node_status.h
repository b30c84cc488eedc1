// Node status and chat requests: the look, before each line input and at most once per
// configured interval, for a caller on another node who asked to chat with this node's caller.
//
// State: one record inside node_status.cpp, reset by node_status_reset. `last_request_check`
// only moves forward: after midnight it keeps values above 86400.
#pragma once

namespace vorla {

// Back to the values a process starts with: requests on, no check made.
void node_status_reset();

// On a multi-node system, when the interval since the last check has passed: shows the chat
// requests that the node status file holds for this node.
void check_chat_request();

}  // namespace vorla
