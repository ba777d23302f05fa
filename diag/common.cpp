/*
 * Sets up glog in a directory this user owns, creates directories, and writes the table's fixed
 * messages as ERROR records. InitLogging first settles the directory, then points glog at it and
 * starts logging, and only then logs the refusals it found, so they reach the file. Every
 * LogMessage call ends in WriteRecord, which stamps the record with the table's source name and
 * line rather than the caller's.
 */
#include "diag/common.h"

#include <glog/logging.h>
#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include "platform/Paths.h"
#include "platform/TextCodec.h"

namespace diag {

namespace {

// The temporary writes its record when it is destroyed at the end of this statement, so each call
// gives exactly one record.
void WriteRecord(const LogMessageInfo& info, std::string_view text) {
    google::LogMessage(info.source, info.line, google::GLOG_ERROR).stream() << text;
}

}  // namespace

void EnsureDirectory(const std::u16string& path) {
    try {
        std::string narrow = platform::WideToAnsi(path);
        struct stat st {};
        // An existing directory is left as it is, mode included. Anything else goes to mkdir,
        // which fails when a file already stands at the path; that failure is logged.
        if (stat(narrow.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return;
        }
        if (mkdir(narrow.c_str(), 0700) != 0) {
            LogMessage(LogId::kCreateDirectoryFailed);
        }
    } catch (const std::exception&) {
        LogMessage(LogId::kCreateDirectoryException);
    }
}

std::string InitLogging(const std::string& logDirectory, const std::string& programPath) {
    EnsureDirectory(platform::AnsiToWide(logDirectory));
    // Torrents and status files are later deleted and written here: what
    // another user could have placed or linked is not used.
    const platform::DirectoryCheck check = platform::CheckPrivateDirectory(logDirectory);
    std::string inUse = logDirectory;
    if (check != platform::DirectoryCheck::kPrivate) {
        if (std::string fresh = platform::MakeFreshPrivateDirectory(logDirectory); !fresh.empty()) {
            inUse = fresh;
        }
    }
    // Set before glog starts, so its files go into the directory chosen above rather than the
    // default one.
    FLAGS_log_dir = inUse;
    // glog keeps the pointer: the name must outlive the process's logging.
    static const std::string programName = programPath;
    google::InitGoogleLogging(programName.c_str());

    if (std::string refused = platform::TempDirectoryRefusal(); !refused.empty()) {
        LogMessage(LogId::kDirectoryRefused, refused);
    }
    if (check != platform::DirectoryCheck::kPrivate) {
        LogMessage(LogId::kDirectoryRefused,
                   logDirectory + ": " + platform::DirectoryCheckText(check) + " -> " + inUse);
    }
    return inUse;
}

void FlushLog() {
    google::FlushLogFiles(google::GLOG_INFO);
}

void LogMessage(LogId id) {
    const LogMessageInfo& info = LogMessageFor(id);
    WriteRecord(info, info.text);
}

void LogMessage(LogId id, std::string_view argument) {
    const LogMessageInfo& info = LogMessageFor(id);
    std::string_view text(info.text);
    // Only the first "%s" is replaced. For example, "Open failed: %s" with "a.txt" gives "Open
    // failed: a.txt". A text with no "%s" is written unchanged and the argument is dropped.
    std::size_t at = text.find("%s");
    if (at == std::string_view::npos) {
        WriteRecord(info, text);
        return;
    }
    std::string composed(text.substr(0, at));
    composed.append(argument);
    composed.append(text.substr(at + 2));
    WriteRecord(info, composed);
}

}  // namespace diag
