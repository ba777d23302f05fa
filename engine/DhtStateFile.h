#pragma once
// "REZA.dht": saved DHT state and settings placed next to the program.
#include <libtorrent/session_params.hpp>

#include <string>

namespace reza {

// The directory of the running program with a trailing "/".
std::string ProgramDirectory();

// Session parameters from "REZA.dht" in the program's directory: its
// settings and DHT state. A file that is missing, over 8,000,000 bytes,
// unreadable or not bencoded gives empty parameters.
lt::session_params LoadDhtStateFile();
lt::session_params ParseDhtState(const std::string& bytes);

}  // namespace reza
