#pragma once
// The engine's kernel: one per process, created on first use. It owns the
// library session, the task table and the alert thread.
#include <libtorrent/session.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/HoleIntroducer.h"
#include "engine/REZA.h"

namespace reza {

class Downloader;

class BTKernel {
public:
    // The kernel, created first when `create` is set and there is none.
    // Creation that throws leaves no kernel and gives null.
    static BTKernel* Get(bool create = true);

    lt::session& session() { return *session_; }
    // The session's hole-punching introducer.
    udp_hole_introducer& holeIntroducer() { return *holeIntroducer_; }

    // Guards the task table and each alert's dispatch. Re-entrant.
    std::recursive_mutex& taskTableLock() { return taskTableLock_; }
    // Under taskTableLock(): handle -> task.
    std::map<REZA_TaskHandle, Downloader*>& tasks() { return tasks_; }
    // The live task for `handle`, or null (takes the task-table lock).
    Downloader* Find(REZA_TaskHandle handle);

    // True once REZA_DHT_Start has run.
    std::atomic<std::int32_t> dhtStarted{0};

    // Reads the session's settings, lets `change` edit them and hands the
    // whole copy back.
    template <class Change>
    void ChangeSettings(Change&& change) {
        lt::settings_pack pack = session_->get_settings();
        change(pack);
        session_->apply_settings(std::move(pack));
    }

    BTKernel(const BTKernel&) = delete;
    BTKernel& operator=(const BTKernel&) = delete;

private:
    BTKernel();
    ~BTKernel();
    void AlertLoop();
    static void EndAtExit();

    std::shared_ptr<udp_hole_introducer> holeIntroducer_ = std::make_shared<udp_hole_introducer>();
    std::unique_ptr<lt::session> session_;
    std::recursive_mutex taskTableLock_;
    std::map<REZA_TaskHandle, Downloader*> tasks_;
    std::atomic<std::uint8_t> alertThreadRunning_{0};
    std::atomic<std::uint8_t> alertThreadStop_{0};
    std::thread alertThread_;
};

// Long loops sleep 1 ms on every 101st iteration so the library's threads
// and the user interface keep processor time.
class LoopThrottle {
public:
    void Step();

private:
    unsigned count_ = 0;
};

}  // namespace reza
