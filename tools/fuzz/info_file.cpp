// The information file as a server sends it, through what both of its
// readers use: the usable text, the version and program items, the package
// lists into the table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "update/InfoFile.h"

namespace {

bool Terminated(const config::WidePath& path) {
    return path.back() == u'\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view text = update::UsableInfoText(bytes);
    FUZZ_CHECK(text.size() <= update::kInfoTextLimit);
    FUZZ_CHECK(text.find('\0') == std::string_view::npos);

    const update::InfoItem version = update::FindDownloaderVersion(text);
    FUZZ_CHECK(version.value.size() <= update::kVersionValueLimit);
    FUZZ_CHECK(update::VersionItemMessages(version).size() ==
               (version.status == update::ItemStatus::kFound ? 0u : 1u));
    const update::InfoItem url = update::FindDownloaderUrl(text);
    FUZZ_CHECK(url.value.size() <= update::kDownloaderUrlLimit);

    config::PackageFileTable table;
    update::ParsePackageLists(text, table);
    FUZZ_CHECK(table.fileCount >= 1 && table.fileCount <= config::kMaxPackageFiles);
    for (std::size_t i = 0; i < table.curUrl.size(); ++i) {
        FUZZ_CHECK(Terminated(table.curUrl[i]) && Terminated(table.backupUrl[i]) &&
                   Terminated(table.torrentUrl[i]));
    }
    update::AtoiLike(bytes);
    return 0;
}
