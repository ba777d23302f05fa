/*
 * Reads saved session state from "REZA.dht" beside the running executable, found through
 * /proc/self/exe, and turns it into session parameters for the kernel's constructor. A failure at
 * any step gives default parameters, not an error.
 */
#include "engine/DhtStateFile.h"

#include <libtorrent/bdecode.hpp>
#include <libtorrent/session_handle.hpp>

#include <filesystem>

#include "engine/FileIo.h"

namespace reza {

namespace {
constexpr std::size_t kMaxStateBytes = 8'000'000;
constexpr int kDepthLimit = 1000;
constexpr int kItemLimit = 1'000'000;
}  // namespace

std::string ProgramDirectory() {
    std::error_code ec;
    // If the link cannot be read, ec is set and the path is empty. With no slash, the directory is
    // empty and no file is read.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

lt::session_params ParseDhtState(const std::string& bytes) {
    lt::error_code ec;
    int errorPos = 0;
    lt::bdecode_node node =
        lt::bdecode(lt::span<char const>(bytes.data(), static_cast<long>(bytes.size())), ec,
                    &errorPos, kDepthLimit, kItemLimit);
    if (ec || node.type() != lt::bdecode_node::dict_t)
        return {};
    try {
        // Only the settings and the DHT state are taken from the file, whatever else it holds.
        return lt::read_session_params(
            node, lt::session_handle::save_settings | lt::session_handle::save_dht_state);
    } catch (...) {
        return {};
    }
}

lt::session_params LoadDhtStateFile() {
    const std::string dir = ProgramDirectory();
    if (dir.empty())
        return {};
    std::optional<std::string> bytes = ReadWholeFile(dir + "REZA.dht", kMaxStateBytes);
    if (!bytes)
        return {};
    return ParseDhtState(*bytes);
}

}  // namespace reza
