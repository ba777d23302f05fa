// A torrent archive as fetched: its bytes unpacked into a scratch directory.
// Whatever the archive says, nothing may land outside the destination, no
// symbolic link may be made and no half-written temporary file may stay.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include "ScratchDirectory.h"
#include "package/ZipExtract.h"
#include "platform/TextCodec.h"

namespace fs = std::filesystem;

namespace {

// The last part of every entry's name as the archive spells it: a file the
// archive itself names may look like a temporary one.
std::set<std::string> EntryFileNames(const std::string& archivePath) {
    std::set<std::string> names;
    unzFile archive = unzOpen64(archivePath.c_str());
    if (archive == nullptr)
        return names;
    for (int more = unzGoToFirstFile(archive); more == UNZ_OK; more = unzGoToNextFile(archive)) {
        unz_file_info64 info{};
        char name[300] = {};
        if (unzGetCurrentFileInfo64(archive, &info, name, sizeof name - 1, nullptr, 0, nullptr,
                                    0) != UNZ_OK)
            break;
        const std::string full(name);
        names.insert(full.substr(full.find_last_of("/\\") + 1));
    }
    unzClose(archive);
    return names;
}

bool IsTemporaryName(const std::string& name, const std::string& pid) {
    return !name.empty() && name[0] == '.' && name.find(".part-" + pid + "-") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string root = ScratchDirectory();
    const std::string archive = root + "/in.zip";
    const std::string destination = root + "/out";
    static const std::string pid = std::to_string(::getpid());
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    package::ExtractZipToDirectory(platform::AnsiToWide(archive),
                                   platform::AnsiToWide(destination));

    for (const fs::directory_entry& e : fs::directory_iterator(root)) {
        FUZZ_CHECK(e.path() == archive || e.path() == destination);
    }
    std::error_code ec;
    if (fs::exists(destination, ec)) {
        for (auto it = fs::recursive_directory_iterator(destination); it != fs::end(it); ++it) {
            FUZZ_CHECK(!it->is_symlink());
            const std::string name = it->path().filename().string();
            FUZZ_CHECK(!IsTemporaryName(name, pid) || EntryFileNames(archive).count(name) == 1);
        }
    }
    fs::remove_all(destination, ec);
    FUZZ_CHECK(!ec);
    return 0;
}
