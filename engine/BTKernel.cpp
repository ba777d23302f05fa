#include "engine/BTKernel.h"

#include <libtorrent/alert_types.hpp>
#include <libtorrent/mmap_disk_io.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/session_params.hpp>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "engine/AlertDispatch.h"
#include "engine/DhtStateFile.h"
#include "engine/EngineOptions.h"
#include "engine/SessionSettings.h"
#include "engine/StallWatchdog.h"
#include "engine/StatusFileWriter.h"
#include "engine/TrafficPlugin.h"

// The peer protocol extensions live in our patched library; the stock headers
// are installed system-wide and must never be picked up instead.
#if defined(DOWNLOADER_PATCHED_LIBTORRENT) && !defined(TORRENT_DOWNLOADER_PATCHES)
#error "compiled against libtorrent headers without the project's patches"
#endif

namespace reza {

namespace {
constexpr auto kExitSaveTimeout = std::chrono::seconds(5);
std::mutex g_kernelMutex;
BTKernel* g_kernel = nullptr;
}  // namespace

BTKernel* BTKernel::Get(bool create) {
    std::lock_guard lock(g_kernelMutex);
    if (g_kernel == nullptr && create) {
        try {
            g_kernel = new BTKernel();
            // Whatever the alert thread uses must exist before the exit hook
            // is registered, so that it is still there when the hook runs.
            StatusFileWriter::Instance();
            std::atexit(&BTKernel::EndAtExit);
        } catch (...) {
            g_kernel = nullptr;
        }
    }
    return g_kernel;
}

BTKernel::BTKernel() {
    const DeploymentOptions options = CurrentOptions();
    // The saved DHT state can only be handed to a session as it is created,
    // so "REZA.dht" is read here; REZA_DHT_Start then turns the DHT on.
    lt::session_params params = LoadDhtStateFile();
    params.settings = InitialSettings(options.outsideDiscovery, params.settings);
    // The default plugins (peer exchange, metadata exchange, smart ban) are
    // already in params.extensions; the traffic counters, the stall
    // watchdog and the hole-punching introducer join them.
    params.extensions.push_back(MakeTrafficPlugin());
    params.extensions.push_back(MakeStallWatchdog());
    params.extensions.push_back(holeIntroducer_->Plugin());
    params.disk_io_constructor =
        options.memoryMappedDiskIo ? lt::mmap_disk_io_constructor : lt::posix_disk_io_constructor;
    session_ = std::make_unique<lt::session>(std::move(params));
    alertThreadRunning_ = 1;
    alertThreadStop_ = 0;
    alertThread_ = std::thread([this] { AlertLoop(); });
}

BTKernel::~BTKernel() = default;

Downloader* BTKernel::Find(REZA_TaskHandle handle) {
    if (handle == nullptr)
        return nullptr;
    std::lock_guard lock(taskTableLock_);
    auto it = tasks_.find(handle);
    return it == tasks_.end() ? nullptr : it->second;
}

void BTKernel::AlertLoop() {
    std::vector<lt::alert*> alerts;
    for (;;) {
        session_->wait_for_alert(std::chrono::milliseconds(100));
        if (alertThreadStop_.load())
            break;
        session_->pop_alerts(&alerts);
        for (lt::alert* a : alerts) {
            try {
                DispatchAlert(*this, a);
            } catch (...) {
                // An alert the engine cannot handle is dropped; the thread goes on.
            }
        }
    }
    alertThreadRunning_ = 0;
}

// The kernel lives until the process ends; at exit the alert thread stops and
// the session closes, so no library thread runs while the process tears down.
// A status file asked for just before the exit is still written.
void BTKernel::EndAtExit() {
    BTKernel* k = nullptr;
    {
        std::lock_guard lock(g_kernelMutex);
        k = g_kernel;
    }
    if (k == nullptr)
        return;
    StatusFileWriter::Instance().WaitAllDone(kExitSaveTimeout);
    k->alertThreadStop_ = 1;
    if (k->alertThread_.joinable())
        k->alertThread_.join();
    k->session_.reset();
}

void LoopThrottle::Step() {
    constexpr unsigned kCount = 100;
    if (count_++ % (kCount + 1) == kCount) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace reza
