#pragma once
// Replacing the running program with the newer one the information file
// names, across three processes: the out-of-date program copies itself to the
// side file (its path + ".bin") and starts it with "bin_start;" and the update
// URL (stage 1); the side file fetches the verified release again, then the
// new program and its signature, and takes the program only when it is
// exactly the one the release list names (SHA-256 and size), its signature
// holds under the update key of its own deployment settings and the version
// it carries is newer than its own; it puts the new program in place, or
// keeps the old one and starts it with "updateFailed;start" (stage 2).
//
// The program file is only ever replaced in one atomic rename by a complete,
// verified program: whenever a process of the update dies, the next start
// finds the old or the new program, never a missing, partial or unchecked one.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "update/HttpDownload.h"
#include "update/SignedRelease.h"

namespace update {

// What the self-update acts on.
struct SelfUpdateSystem {
    std::string executablePath;  // the running program's own file
    std::string publicKey;       // the publisher key it trusts (base64 Ed25519), may be empty
    HttpRetryPolicy retry;       // for the new program and its signature
    // Where stage 2 reads the release that names the program.
    InfoFileSource release;
    // Starts a program with arguments; true when it started.
    std::function<bool(const std::string&, const std::vector<std::string>&)> startProcess;
    // Ends the own process with code 0. In the program it does not return.
    std::function<void()> endProcess;
};

// The running program: its module path, the "updatePublicKey" setting of the
// "Deployment" section, ten attempts 3 s apart, the deployment's release,
// real processes.
SelfUpdateSystem RunningProgramSystem();
// The system both stages use: the running program unless a test has put
// another in its place (std::nullopt restores the running program).
SelfUpdateSystem CurrentSelfUpdateSystem();
void ReplaceSelfUpdateSystem(std::optional<SelfUpdateSystem> system);

// Where the status line goes (the main window's SetStatusText).
using StatusSink = std::function<void(const std::u16string&)>;

// The files beside the program that stage 2 uses, derived from the side file.
struct SelfUpdatePaths {
    std::string executable;  // the side file's path without its last extension
    std::string backup;      // executable + ".bak": the previous program afterwards
    std::string staged;      // executable + ".new": the new program until it is verified
};
// Nothing when the side file or a path derived from it is longer than the
// program's paths may be (259 characters).
std::optional<SelfUpdatePaths> PathsFromSideFile(const std::string& sideFilePath);

// Stage 1, the update branch of the version check, given the information
// text: copies the program to the side file and starts it, then ends this
// process. On a failure, a path of the update that is too long included, the
// status shows "更新检查失败!" and the program stays, untouched.
void StartSelfUpdate(const StatusSink& status, const std::string& infoText,
                     const SelfUpdateSystem& system);

// Stage 2, the worker of the bin-start mode: fetches the release, which must
// still name `updateUrl`, then `updateUrl` and its ".sig", verifies, replaces
// the program and starts it (or the
// old one, after a failure), then ends this process. Returns 0; it returns in
// the program only when it stopped before starting anything, leaving the
// window open with "更新下载失败...".
int SelfUpdateThread(const StatusSink& status, const std::u16string& updateUrl,
                     const SelfUpdateSystem& system);

}  // namespace update
