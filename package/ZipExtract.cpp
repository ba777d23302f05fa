#include "package/ZipExtract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "diag/common.h"
#include "platform/TextCodec.h"

namespace package {

namespace {

constexpr std::size_t kNameBufferSize = 260;
constexpr std::size_t kChunkSize = 4096;
constexpr unsigned long kUtf8NameFlag = 0x800;
constexpr unsigned long kMadeByUnix = 3;

// An archive's text as it may appear in a log line: printable, and short.
std::string ForLog(std::string_view text) {
    std::string out(text.substr(0, 100));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return out;
}

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// A file descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(-1); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void Reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Closes the open entry on every exit; the caller asks for its verdict.
class OpenEntry {
public:
    explicit OpenEntry(unzFile archive) : archive_(archive) {}
    ~OpenEntry() {
        if (archive_ != nullptr)
            unzCloseCurrentFile(archive_);
    }
    // Closes now; false when minizip reports a CRC mismatch or another error.
    bool Close() {
        const int result = unzCloseCurrentFile(archive_);
        archive_ = nullptr;
        return result == UNZ_OK;
    }

private:
    unzFile archive_;
};

// The name's parts split at "/" and "\"; empty when the name would leave the
// destination (absolute, drive colon, ".." component) or holds a NUL.
std::optional<std::vector<std::u16string>> SplitSafeName(const std::u16string& name) {
    if (name.empty() || IsSeparator(name.front()) || name.find(u':') != std::u16string::npos ||
        name.find(u'\0') != std::u16string::npos)
        return std::nullopt;
    std::vector<std::u16string> parts(1);
    for (char16_t c : name) {
        if (IsSeparator(c))
            parts.emplace_back();
        else
            parts.back() += c;
    }
    for (const std::u16string& part : parts) {
        if (part == u"..")
            return std::nullopt;
    }
    return parts;
}

bool IsSymbolicLink(const unz_file_info64& info) {
    return (info.version >> 8) == kMadeByUnix && ((info.external_fa >> 16) & S_IFMT) == S_IFLNK;
}

// The entry's DOS date and time, taken as local time.
timespec EntryTime(const unz_file_info64& info) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(info.tmu_date.tm_year) - 1900;
    tm.tm_mon = static_cast<int>(info.tmu_date.tm_mon);
    tm.tm_mday = static_cast<int>(info.tmu_date.tm_mday);
    tm.tm_hour = static_cast<int>(info.tmu_date.tm_hour);
    tm.tm_min = static_cast<int>(info.tmu_date.tm_min);
    tm.tm_sec = static_cast<int>(info.tmu_date.tm_sec);
    tm.tm_isdst = -1;
    return timespec{std::mktime(&tm), 0};
}

// A fresh name beside the final one, so that a damaged entry never leaves a
// partial file under its own name.
std::string TemporaryName(const std::string& finalName) {
    static std::atomic<unsigned> counter{0};
    return "." + finalName.substr(0, 100) + ".part-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter++);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Copies the open entry into `fd`; true when exactly the recorded size was
// read without an error.
bool CopyEntry(unzFile archive, int fd, const unz_file_info64& info) {
    std::array<char, kChunkSize> buffer;
    std::uint64_t total = 0;
    for (;;) {
        const int n = unzReadCurrentFile(archive, buffer.data(), kChunkSize);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        total += static_cast<std::uint64_t>(n);
        if (total > info.uncompressed_size || !WriteAll(fd, buffer.data(), std::size_t(n)))
            return false;
    }
    return total == info.uncompressed_size;
}

// An archive with no entries is its end record alone, at offset 0, where
// this minizip's search for the record does not look: recognised here.
bool IsArchiveWithoutEntries(const std::string& path) {
    constexpr std::size_t kEndRecordSize = 22;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::array<unsigned char, kEndRecordSize> record{};
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 ||
        ::read(fd.get(), record.data(), record.size()) != ssize_t(kEndRecordSize))
        return false;
    const auto u16 = [&](std::size_t at) { return record[at] | (record[at + 1] << 8); };
    const bool signature = record[0] == 'P' && record[1] == 'K' && record[2] == 5 && record[3] == 6;
    const bool noEntries = u16(8) == 0 && u16(10) == 0;
    return signature && noEntries && st.st_size == off_t(kEndRecordSize + u16(20));
}

// The archive's caps, from its central directory (minizip walks exactly its
// recorded number of entries): false with the reason when it holds too many
// entries or they unpack to too many bytes together, or when the walk fails.
// Leaves the archive at its first entry.
bool WithinArchiveCaps(unzFile archive, const unz_global_info64& global, std::string& why) {
    if (global.number_entry > kMaxZipEntries) {
        why = std::to_string(global.number_entry) + " entries, more than the cap of " +
              std::to_string(kMaxZipEntries);
        return false;
    }
    if (global.number_entry == 0)
        return true;
    std::uint64_t total = 0;
    int more = unzGoToFirstFile(archive);
    for (; more == UNZ_OK; more = unzGoToNextFile(archive)) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        if (info.uncompressed_size > kMaxZipTotalBytes - total) {
            why = "its entries unpack to more than the cap of " +
                  std::to_string(kMaxZipTotalBytes) + " bytes together";
            return false;
        }
        total += info.uncompressed_size;
    }
    if (more != UNZ_END_OF_LIST_OF_FILE || unzGoToFirstFile(archive) != UNZ_OK) {
        why = "its central directory is damaged";
        return false;
    }
    return true;
}

}  // namespace

bool ExtractCurrentZipEntry(unzFile archive, std::u16string_view destinationDirectory,
                            std::string* why) {
    const auto refuse = [&](std::string text) {
        if (why != nullptr)
            *why = std::move(text);
        return false;
    };
    unz_file_info64 info{};
    std::array<char, kNameBufferSize> rawName{};
    if (unzGetCurrentFileInfo64(archive, &info, rawName.data(), rawName.size(), nullptr, 0, nullptr,
                                0) != UNZ_OK)
        return refuse("an entry's record is unreadable");
    // A name cut to the buffer would be written under another name.
    if (info.size_filename >= kNameBufferSize)
        return refuse("an entry's name is longer than " + std::to_string(kNameBufferSize - 1) +
                      " bytes");
    const std::string_view bytes(rawName.data(), info.size_filename);
    const std::string entryText = "entry \"" + ForLog(bytes) + "\" ";
    if (info.uncompressed_size > kMaxZipEntryBytes)
        return refuse(entryText + "unpacks to " + std::to_string(info.uncompressed_size) +
                      " bytes, more than the cap of " + std::to_string(kMaxZipEntryBytes));
    if (unzOpenCurrentFile(archive) != UNZ_OK)
        return refuse(entryText + "cannot be opened (damaged, or an unsupported method)");
    OpenEntry entry(archive);

    const std::u16string name = (info.flag & kUtf8NameFlag) != 0 ? platform::Utf8ToWide(bytes)
                                                                 : platform::AnsiToWide(bytes);
    const auto parts = SplitSafeName(name);
    if (!parts)
        return refuse(entryText + "names a place outside the destination");
    if (IsSymbolicLink(info))
        return refuse(entryText + "is a symbolic link");

    // Each directory is opened without following symbolic links, so that no
    // link already inside the destination leads a write outside it.
    Fd dir(::open(platform::WideToAnsi(destinationDirectory).c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return refuse(entryText + "cannot be written: the destination cannot be opened");
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
        const std::string component = platform::WideToAnsi((*parts)[i]);
        if (component.empty() || component == ".")
            continue;
        ::mkdirat(dir.get(), component.c_str(), 0777);  // an existing one is fine
        dir.Reset(::openat(dir.get(), component.c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (dir.get() < 0)
            return refuse(entryText + "cannot be written: its directory \"" + ForLog(component) +
                          "\" is no directory of the destination");
    }
    const std::string fileName = platform::WideToAnsi(parts->back());
    if (fileName.empty())
        return true;  // a directory entry
    if (fileName == ".")
        return refuse(entryText + "names no file");

    const std::string temporary = TemporaryName(fileName);
    Fd file(::openat(dir.get(), temporary.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return refuse(entryText + "cannot be written");
    const timespec stamp = EntryTime(info);
    const std::array<timespec, 2> times{stamp, stamp};
    const bool copied = CopyEntry(archive, file.get(), info) && entry.Close();
    const bool complete = copied && ::futimens(file.get(), times.data()) == 0;
    file.Reset(-1);
    if (!complete || ::renameat(dir.get(), temporary.c_str(), dir.get(), fileName.c_str()) != 0) {
        ::unlinkat(dir.get(), temporary.c_str(), 0);
        return refuse(entryText + (copied ? "cannot be written"
                                          : "is damaged (its data, size or CRC unlike its "
                                            "record) or could not be written"));
    }
    return true;
}

bool ExtractZipToDirectory(std::u16string_view archivePath,
                           std::u16string_view destinationDirectory) {
    const std::string path = platform::WideToAnsi(archivePath);
    const auto refuse = [&](const std::string& why) {
        diag::LogMessage(diag::LogId::kArchiveRefused, path + ": " + why);
        return false;
    };
    std::u16string destination(destinationDirectory);
    unzFile archive = unzOpen64(path.c_str());
    if (archive == nullptr) {
        if (!IsArchiveWithoutEntries(path))
            return refuse("not a ZIP archive");
        ::mkdir(platform::WideToAnsi(destination).c_str(), 0777);
        return true;
    }
    unz_global_info64 global{};
    std::string why;
    const bool readable = unzGetGlobalInfo64(archive, &global) == UNZ_OK;
    if (!readable)
        why = "its end record is unreadable";
    if (!readable || !WithinArchiveCaps(archive, global, why)) {
        unzClose(archive);
        return refuse(why);
    }
    ::mkdir(platform::WideToAnsi(destination).c_str(), 0777);  // errors show up below
    if (destination.empty() || !IsSeparator(destination.back()))
        destination += u'/';

    bool ok = true;
    for (ZPOS64_T i = 0; ok && i < global.number_entry; ++i) {
        ok = ExtractCurrentZipEntry(archive, destination, &why);
        if (ok && i + 1 < global.number_entry && unzGoToNextFile(archive) != UNZ_OK) {
            why = "its central directory ends before its " + std::to_string(global.number_entry) +
                  " entries";
            ok = false;
        }
    }
    unzClose(archive);
    return ok || refuse(why);
}

}  // namespace package
