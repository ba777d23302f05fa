/*
 * Keeps the process-wide deployment options, result callback and private protocol identifier, each
 * behind its own mutex or atomic, so any thread reads a whole copy. StoreOptions copies options in
 * from the C structure; CurrentOptions copies them out as one value. ParseEndpointList turns
 * comma-separated "host:port" text into pairs.
 */
#include "engine/EngineOptions.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>

namespace reza {

namespace {

// Function-local statics are built on first use, so options can be stored before any other static
// in this file is initialized.
std::mutex& OptionsMutex() {
    static std::mutex m;
    return m;
}
DeploymentOptions& Options() {
    static DeploymentOptions o;
    return o;
}
std::atomic<REZA_ResultCallback> g_callback{nullptr};

std::mutex g_protocolMutex;
ProtocolIdentifier g_protocol = kStandardProtocol;

std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

std::string Trim(std::string s) {
    const auto notSpace = [](unsigned char c) { return c != ' ' && c != '\t'; };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

}  // namespace

DeploymentOptions CurrentOptions() {
    std::lock_guard lock(OptionsMutex());
    return Options();
}

void StoreOptions(const REZA_DeploymentOptions& options) {
    std::lock_guard lock(OptionsMutex());
    DeploymentOptions& o = Options();
    o.outsideDiscovery = options.outsideDiscovery;
    o.listenInterface = Text(options.listenInterface);
    if (o.listenInterface.empty())
        o.listenInterface = "0.0.0.0";
    o.dhtRouters = Text(options.dhtRouters);
    o.dhtNodes = Text(options.dhtNodes);
    o.workDirectory = Text(options.workDirectory);
    o.memoryMappedDiskIo = options.memoryMappedDiskIo;
}

REZA_ResultCallback ResultCallback() {
    return g_callback.load();
}
void StoreResultCallback(REZA_ResultCallback callback) {
    g_callback.store(callback);
}

ProtocolIdentifier PrivateProtocolIdentifier() {
    std::lock_guard lock(g_protocolMutex);
    return g_protocol;
}

void StorePrivateProtocolIdentifier(const char* id) {
    if (id == nullptr)
        return;
    ProtocolIdentifier copy{};
    // Copies up to the array's size and stops at the terminator. Shorter ids are zero-padded,
    // because copy starts value-initialized. Longer ids are cut off with no terminator kept.
    for (std::size_t i = 0; i < copy.size() && id[i] != '\0'; ++i)
        copy[i] = id[i];
    std::lock_guard lock(g_protocolMutex);
    g_protocol = copy;
}

std::vector<std::pair<std::string, int>> ParseEndpointList(const std::string& text) {
    std::vector<std::pair<std::string, int>> out;
    std::size_t start = 0;
    // The "<=" lets an empty item after a final comma, or an empty text, take one pass. After the
    // last item, start becomes size + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = Trim(text.substr(start, end - start));
        // Only the last colon splits, and an item must have a host before it. The port must be all
        // digits up to the end and within 1 to 65535. For example, "a:1, b:x ,c:70000" gives only
        // ("a", 1); bad items are skipped without notice.
        const std::size_t colon = item.rfind(':');
        if (colon != std::string::npos && colon > 0) {
            int port = 0;
            const char* first = item.data() + colon + 1;
            const char* last = item.data() + item.size();
            auto [ptr, ec] = std::from_chars(first, last, port);
            if (ec == std::errc() && ptr == last && port > 0 && port < 65536)
                out.emplace_back(item.substr(0, colon), port);
        }
        start = end + 1;
    }
    return out;
}

}  // namespace reza
