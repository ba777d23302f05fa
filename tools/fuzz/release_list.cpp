// The signed release list, as fetched beside the information file (before
// its signature is known to hold, a parser must survive any text).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzCheck.h"
#include "update/ReleaseList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<update::ReleaseList> list = update::ParseReleaseList(text);
    if (list) {
        for (const auto& [name, digest] : list->sha256) {
            FUZZ_CHECK(!name.empty());
            FUZZ_CHECK(digest.size() == 64 &&
                       digest.find_first_not_of("0123456789abcdef") == std::string::npos);
        }
        FUZZ_CHECK(list->expires >= 0);
        if (list->program) {
            FUZZ_CHECK(list->program->sha256.size() == 64 && list->program->size > 0 &&
                       !list->program->name.empty());
        }
    }
    return 0;
}
