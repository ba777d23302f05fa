// A deployment's setting text: any section and key looked up in any text,
// into a buffer of any size, with or without a default.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "config/SettingText.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::size_t bufferSize = in.ConsumeIntegralInRange<std::size_t>(0, 300);
    const bool withDefault = in.ConsumeBool();
    const std::string section = in.ConsumeRandomLengthString(40);
    const std::string key = in.ConsumeRandomLengthString(40);
    const std::string defaultText = in.ConsumeRandomLengthString(400);
    const std::string text = in.ConsumeRemainingBytesAsString();

    // A buffer exactly as large as asked, so that a write beyond it is seen;
    // a size of 0 passes no buffer at all.
    std::vector<char> buffer(bufferSize, '\x7f');
    char* out = bufferSize == 0 ? nullptr : buffer.data();
    const bool found =
        config::LookupSetting(section.c_str(), key.c_str(), out, bufferSize,
                              withDefault ? defaultText.c_str() : nullptr, text.c_str());
    if (bufferSize > 0 && (found || withDefault)) {
        FUZZ_CHECK(std::memchr(buffer.data(), '\0', buffer.size()) != nullptr);
    }
    if (!found && withDefault && bufferSize > 0) {
        FUZZ_CHECK(std::strncmp(buffer.data(), defaultText.c_str(), bufferSize - 1) == 0);
    }
    return 0;
}
