// A torrent archive as fetched: its bytes unpacked into a scratch directory.
// Whatever the archive says, nothing may land outside the destination and no
// symbolic link may be made.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzCheck.h"
#include "ScratchDirectory.h"
#include "package/ZipExtract.h"
#include "platform/TextCodec.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string root = ScratchDirectory();
    const std::string archive = root + "/in.zip";
    const std::string destination = root + "/out";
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
        }
    }
    fs::remove_all(destination, ec);
    FUZZ_CHECK(!ec);
    return 0;
}
