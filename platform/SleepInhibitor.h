#pragma once
// Keeps the system from suspending while a download runs: a systemd-logind
// inhibitor lock of kind "sleep" and mode "block", held as a file descriptor.
#include <QString>

namespace platform {

class SleepInhibitor {
public:
    SleepInhibitor() = default;
    ~SleepInhibitor();  // releases a held lock
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // Takes the lock unless it is held already. `who` is the program's name
    // and `why` the reason, as `systemd-inhibit --list` shows them. False when
    // no lock could be taken (no system bus, no logind, refused): then nothing
    // else happens and the download simply goes on without one. Blocks for at
    // most a few seconds. Use from one thread (the GUI thread).
    bool Acquire(const QString& who, const QString& why);

    // Gives the lock back (closes the descriptor); nothing when none is held.
    void Release();

    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace platform
