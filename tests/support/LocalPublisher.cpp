/*
 * Builds a release from the payload files with reza_release, signs it with sign-downloader.sh when
 * signing is asked and the build has a key, then starts publish.sh on it and waits for "ready" in
 * its output. Each step's failure is stored in error_, together with the child's merged output,
 * and the constructor stops at the first failing step. ready_ becomes true only when every step
 * succeeds. Stop, used on timeout and by the destructor, ends the script with SIGTERM and falls
 * back to a kill.
 */
#include "tests/support/LocalPublisher.h"

#include <signal.h>

#include <QDeadlineTimer>
#include <QFileInfo>
#include <sstream>
#include <string_view>

namespace testing_support {

namespace {

QStringList ToQt(const std::vector<std::string>& list) {
    QStringList out;
    for (const std::string& s : list)
        out << QString::fromStdString(s);
    return out;
}

}  // namespace

// Runs the signing script through sh with "sign-release", the key, the directory and, only when
// non-empty, the sequence. Returns an empty string on success, or the merged output when the
// script runs past 60 s or exits non-zero.
std::string SignRelease(const std::string& directory, const std::string& sequence) {
    QProcess signer;
    signer.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{QStringLiteral(DOWNLOADER_SOURCE_DIR "/publisher/sign-downloader.sh"),
                     QStringLiteral("sign-release"), QStringLiteral(DOWNLOADER_RELEASE_KEY),
                     QString::fromStdString(directory)};
    if (!sequence.empty())
        args << QString::fromStdString(sequence);
    signer.start(QStringLiteral("sh"), args);
    if (!signer.waitForFinished(60000) || signer.exitCode() != 0)
        return "signing failed: " + signer.readAll().toStdString();
    return {};
}

LocalPublisher::LocalPublisher(const TestSandbox& sandbox, LocalPublisherOptions options)
    : release_(sandbox.Path("release")) {
    QProcess maker;
    maker.setProcessEnvironment(sandbox.Environment());
    maker.setProcessChannelMode(QProcess::MergedChannels);
    maker.start(BuildBinary("reza_release"),
                QStringList{QStringLiteral("--out"), QString::fromStdString(release_)} +
                    ToQt(options.releaseArguments) + ToQt(options.payloads));
    // Allows 120 s. Merged channels put the tool's stderr into error_ as well.
    if (!maker.waitForFinished(120000) || maker.exitCode() != 0) {
        error_ = "reza_release failed: " + maker.readAll().toStdString();
        return;
    }
    // An empty DOWNLOADER_RELEASE_KEY skips signing, so builds without a key still publish an
    // unsigned release.
    if (options.sign && std::string_view(DOWNLOADER_RELEASE_KEY).size() > 0) {
        error_ = SignRelease(release_, options.sequence);
        if (!error_.empty())
            return;
    }

    // The build directory is the one holding bin/ (the seeding helper).
    const QString build =
        QFileInfo(BuildBinary("reza_seed")).absolutePath() + QStringLiteral("/..");
    QStringList args{QString::fromStdString(release_), QStringLiteral("--build"), build};
    if (!options.seeder)
        args << QStringLiteral("--no-seeder");
    // A paceSeconds of 0 or less selects --full-speed.
    if (options.paceSeconds > 0)
        args << QStringLiteral("--pace") << QString::number(options.paceSeconds);
    else
        args << QStringLiteral("--full-speed");
    script_ = std::make_unique<QProcess>();
    script_->setProcessEnvironment(sandbox.Environment());
    script_->setProcessChannelMode(QProcess::MergedChannels);
    script_->start(QStringLiteral(DOWNLOADER_SOURCE_DIR "/publisher/publish.sh"), args);
    std::string output;
    QDeadlineTimer deadline(90000);
    // Polls in 200 ms steps and accumulates the output, so a "ready\n" split across two reads is
    // still found. The loop ends at the 90 s deadline or when the script exits.
    while (!deadline.hasExpired() && script_->state() != QProcess::NotRunning) {
        script_->waitForReadyRead(200);
        output += script_->readAll().toStdString();
        if (output.find("ready\n") != std::string::npos) {
            ready_ = true;
            return;
        }
    }
    // Reached on timeout or on an early exit of the script. Stop ends a script that is still
    // running.
    error_ = "the publisher did not become ready: " + output;
    Stop();
}

LocalPublisher::~LocalPublisher() {
    Stop();
}

void LocalPublisher::Stop() {
    // When the script never started, or has already exited, only the QProcess is released. This
    // makes a second call, such as the destructor's after an explicit Stop, a no-op.
    if (!script_ || script_->state() == QProcess::NotRunning) {
        script_.reset();
        return;
    }
    // The script stops nginx, the tracker and the seeder by their PIDs.
    ::kill(static_cast<pid_t>(script_->processId()), SIGTERM);
    // After a 30 s grace period the script is killed outright, so the destructor cannot hang on
    // it.
    if (!script_->waitForFinished(30000)) {
        script_->kill();
        script_->waitForFinished(5000);
    }
    script_.reset();
}

// Returns one hash for each non-empty line of release/whitelist, kept in the file's order.
std::vector<std::string> LocalPublisher::InfoHashes() const {
    std::vector<std::string> hashes;
    std::istringstream in(ReadFile(release_ + "/whitelist"));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            hashes.push_back(line);
    }
    return hashes;
}

}  // namespace testing_support
