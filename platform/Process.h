#pragma once
// Starting another program, as the self-update does across its three
// processes (ending the own one is ProcessExit.h).
#include <string>
#include <vector>

namespace platform {

// Starts `program` (a full path) as a new process with `arguments` after the
// program's own name. It gets the caller's environment, working directory and
// standard streams, default signal handling, and no other open descriptor of
// the caller (no locks, sockets or files held on its behalf). It is not waited
// for: the caller is about to end, and the child then belongs to the system.
// True when the program started.
bool StartProcess(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace platform
