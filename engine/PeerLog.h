#pragma once
// The peer log "dlbtpeerlog.txt" in the folder "qxbt" of the user's data
// directory: a separator once per process, then the running task's peers
// about once a minute. Only ever appended to; best effort.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/REZA.h"

namespace reza {

// "$XDG_DATA_HOME/qxbt/" (or ~/.local/share/qxbt/), created when missing;
// nothing when no data directory can be made.
std::optional<std::string> PeerLogDirectory();

std::string PeerLogSeparator();
// One peer's line, ending in a line break.
std::string PeerLogLine(const REZA_PeerInfoEntry& peer);

// Appends one line of the engine's own (a stall, say), with the local time
// in front; best effort.
void PeerLogNote(const std::string& text);

// The state query's peer-log step for `task` (first call: separator; then
// a peer dump when more than 60 seconds passed since the last one).
void PeerLogOnStateQuery(REZA_TaskHandle task);

}  // namespace reza
