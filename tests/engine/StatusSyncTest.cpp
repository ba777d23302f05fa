// The status file never runs ahead of the disk: the payload it vouches for is
// synced before the file is renamed into place, and the rename is synced
// with its directory. This program records the calls that make data
// durable by interposing them, so it runs alone.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/REZA.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/SwarmSupport.h"

namespace {

struct Call {
    std::string what;  // "sync" (fsync or fdatasync) or "rename"
    std::string path;  // the synced file, or the rename's target
};

std::mutex g_callsLock;
std::vector<Call> g_calls;

void Record(std::string what, std::string path) {
    std::lock_guard lock(g_callsLock);
    g_calls.push_back({std::move(what), std::move(path)});
}

std::string PathOf(int fd) {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
    return ec ? std::string() : path.string();
}

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    Record("sync", PathOf(fd));
    static const auto next = Next<int (*)(int)>("fsync");
    return next(fd);
}

extern "C" int fdatasync(int fd) {
    Record("sync", PathOf(fd));
    static const auto next = Next<int (*)(int)>("fdatasync");
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    std::error_code ec;
    Record("rename", std::filesystem::weakly_canonical(to, ec).string());
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

namespace {

using testing_support::WaitFor;

class StatusSyncTest : public engine_testing::EngineFixture {};

// The index of the first call of `what` on `path` at or after `from`, or -1.
int Find(const std::vector<Call>& calls, const std::string& what, const std::string& path,
         int from = 0) {
    for (int i = from; i < static_cast<int>(calls.size()); ++i) {
        if (calls[static_cast<std::size_t>(i)].what == what &&
            calls[static_cast<std::size_t>(i)].path == path)
            return i;
    }
    return -1;
}

TEST_F(StatusSyncTest, PayloadIsSyncedBeforeTheStatusFileIsRenamedAndTheRenameIsSynced) {
    // The payload lies complete in the save directory: the task checks it,
    // and its release writes the status file.
    const std::string save = sandbox_.Path("download");
    const std::string payload = save + "/payload.bin";
    engine_testing::MakePayload(payload, 3 * 1024 * 1024 + 5, 11);
    const std::string torrent = sandbox_.Path("payload.torrent");
    testing_support::WriteFile(
        torrent, engine_testing::MakeTorrent({.content = payload, .trackers = {}, .webSeeds = {}}));
    const std::string work = sandbox_.Path("work");
    const std::string status = work + "/payload.qxbt";
    const std::u16string wide = Wide(status);

    REZA_TaskHandle task = Start(torrent, save, wide.c_str());
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(WaitFor([&] {
        const std::int32_t state = REZA_Downloader_GetState(task);
        return state == REZA_STATE_FINISHED || state == REZA_STATE_SEEDING;
    }));
    EXPECT_EQ(REZA_Downloader_Release(task, 0), 0);
    ASSERT_TRUE(std::filesystem::exists(status));

    std::vector<Call> calls;
    {
        std::lock_guard lock(g_callsLock);
        calls = g_calls;
    }
    const std::string canonicalStatus = std::filesystem::canonical(status).string();
    const int renamed = Find(calls, "rename", canonicalStatus);
    ASSERT_GE(renamed, 0);
    const int payloadSynced = Find(calls, "sync", std::filesystem::canonical(payload).string());
    ASSERT_GE(payloadSynced, 0) << "the payload was never synced";
    EXPECT_LT(payloadSynced, renamed) << "the status file vouched for unsynced data";
    EXPECT_GE(Find(calls, "sync", std::filesystem::canonical(work).string(), renamed), 0)
        << "the directory was not synced after the rename";
}

}  // namespace
