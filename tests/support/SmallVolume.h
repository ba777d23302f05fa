#pragma once
// A small volume for tests of a full disk: a tmpfs mounted inside the test's
// own directory, in a mount namespace of the test process alone, so that no
// other process sees it and it goes with the process whatever happens.
#include <cstdint>
#include <string>

namespace testing_support {

// Moves this process into a mount namespace of its own (root only). Threads
// keep the namespace of the thread that made them, so this must run before
// the process starts any: call it from a static initializer of the test's
// source file. Returns the first call's answer on every call.
bool EnterPrivateMountNamespace();
// Why the namespace could not be entered (empty when it was).
std::string PrivateMountNamespaceError();

class SmallVolume {
public:
    // A tmpfs of `bytes` on `directory` (created when missing).
    SmallVolume(std::string directory, std::uint64_t bytes);
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::string& directory() const { return directory_; }
    // Bytes the volume has left.
    std::uint64_t FreeBytes() const;
    // Takes all but `leave` bytes with the file `name`: the disk fills up.
    bool Fill(const std::string& name, std::uint64_t leave);
    // Gives the space of Fill back.
    void Free(const std::string& name);

private:
    std::string directory_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace testing_support
