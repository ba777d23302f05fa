/*
 * Gathers machine facts from Linux sources: sysfs and udev text files for network adapters, disks
 * and DMI, the HDIO_GET_IDENTITY ioctl, the CPUID instruction, and a read of /dev/mem. Text files
 * pass through ReadSmallFile and TrimLine, so each is capped at 4096 bytes and loses trailing
 * newlines and spaces. The probes share no state and may be called in any order; a missing file,
 * device or permission makes a probe skip that item or return its empty answer.
 */
#include "platform/HardwareProbes.h"

#include <fcntl.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxSmallFile = 4096;
constexpr std::size_t kMaxDisks = 16;
constexpr off_t kBiosAddress = 0xF0000;
constexpr std::size_t kBiosBytes = 0xFFFF;

// A small text file of sysfs or udev, cut at kMaxSmallFile bytes.
std::optional<std::string> ReadSmallFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // The buffer is sized to the cap and shrunk to what was actually read, so a longer file is cut
    // and an empty one gives an empty string.
    std::string text(kMaxSmallFile, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string TrimLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::optional<HardwareAddress> ParseAddress(const std::string& text) {
    HardwareAddress address{};
    unsigned b[6];
    // Each of the six colon-separated fields takes at most two hex digits; fewer than six parsed
    // fields reject the text.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5]) != 6) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < 6; ++i) {
        address[i] = static_cast<std::uint8_t>(b[i]);
    }
    return address;
}

// "E:ID_SERIAL_SHORT=..." of the disk's udev record (/run/udev/data/b<major>:<minor>).
std::optional<std::string> UdevSerial(const std::string& name) {
    std::optional<std::string> dev = ReadSmallFile(fs::path("/sys/block") / name / "dev");
    if (!dev) {
        return std::nullopt;
    }
    std::optional<std::string> record =
        ReadSmallFile(fs::path("/run/udev/data") / ("b" + TrimLine(*dev)));
    if (!record) {
        return std::nullopt;
    }
    const std::string key = "E:ID_SERIAL_SHORT=";
    std::size_t at = record->find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    at += key.size();
    // When no newline follows the value, npos minus at still reaches past the end, so substr takes
    // the rest of the record.
    return record->substr(at, record->find('\n', at) - at);
}

}  // namespace

std::vector<HardwareAddress> EthernetAdapterAddresses() {
    std::vector<std::pair<long, HardwareAddress>> found;
    std::error_code ec;
    // A missing or unreadable directory sets ec and yields no entries, giving an empty list.
    for (const fs::directory_entry& entry : fs::directory_iterator("/sys/class/net", ec)) {
        // Interface type 1 is ARPHRD_ETHER (the ethernetCsmacd of the interface table).
        std::optional<std::string> type = ReadSmallFile(entry.path() / "type");
        std::optional<std::string> index = ReadSmallFile(entry.path() / "ifindex");
        std::optional<std::string> text = ReadSmallFile(entry.path() / "address");
        // All three files must be readable and the type must be 1; every other interface type is
        // skipped.
        if (!type || !index || !text || std::atoi(type->c_str()) != 1) {
            continue;
        }
        std::optional<HardwareAddress> address = ParseAddress(TrimLine(*text));
        if (!address || *address == HardwareAddress{}) {
            continue;
        }
        found.emplace_back(std::atol(index->c_str()), *address);
    }
    // Ordered by interface index; stable_sort keeps directory order for equal indexes.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<HardwareAddress> addresses;
    for (const auto& entry : found) {
        addresses.push_back(entry.second);
    }
    return addresses;
}

std::vector<std::string> DiskNames() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator("/sys/block", ec)) {
        const std::string name = entry.path().filename().string();
        // Loop, RAM and mapper devices have no "device" link; optical drives
        // are no fixed disks.
        if (name.rfind("sr", 0) == 0 || !fs::exists(entry.path() / "device", ec)) {
            continue;
        }
        names.push_back(name);
    }
    // Sorting comes before truncation, so with more than 16 disks the first 16 in name order are
    // kept.
    std::sort(names.begin(), names.end());
    if (names.size() > kMaxDisks) {
        names.resize(kMaxDisks);
    }
    return names;
}

std::optional<IdentifyWords> DiskIdentifyWords(const std::string& name) {
    const std::string device = "/dev/" + name;
    int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    IdentifyWords words{};
    // The kernel hands the identify block over in host word order.
    static_assert(sizeof(IdentifyWords) == sizeof(hd_driveid));
    // The static_assert above makes the array exactly as large as hd_driveid, which the ioctl
    // fills.
    const int result = ::ioctl(fd, HDIO_GET_IDENTITY, words.data());
    ::close(fd);
    if (result != 0) {
        return std::nullopt;
    }
    return words;
}

std::optional<std::string> DiskSerialText(const std::string& name) {
    const fs::path block = fs::path("/sys/block") / name;
    // The sysfs serial files are tried in this order; a missing or blank one falls through, and
    // udev is asked last.
    for (const fs::path& path : {block / "device" / "serial", block / "serial"}) {
        if (std::optional<std::string> text = ReadSmallFile(path)) {
            std::string serial = TrimLine(*text);
            if (!serial.empty()) {
                return serial;
            }
        }
    }
    return UdevSerial(name);
}

std::uint32_t ProcessorFeatureWord() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // A zero return means the leaf is not available, and the answer is then 0.
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) {
        return 0;
    }
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) {
        return 0;
    }
    return d;
#else
    return 0;
#endif
}

std::optional<std::vector<std::uint8_t>> BiosAreaBlock() {
    int fd = ::open("/dev/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> block(kBiosBytes);
    // The block must be read whole from that offset; a short read gives nullopt.
    const ssize_t n = ::pread(fd, block.data(), block.size(), kBiosAddress);
    ::close(fd);
    if (n != static_cast<ssize_t>(block.size())) {
        return std::nullopt;
    }
    return block;
}

std::vector<std::string> DmiBiosTexts() {
    std::vector<std::string> texts;
    // A field that cannot be read is left out, so the list holds zero, one or two texts, the date
    // before the version.
    for (const char* field : {"bios_date", "bios_version"}) {
        if (std::optional<std::string> text =
                ReadSmallFile(fs::path("/sys/class/dmi/id") / field)) {
            texts.push_back(TrimLine(*text));
        }
    }
    return texts;
}

}  // namespace platform
