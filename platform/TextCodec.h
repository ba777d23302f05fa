#pragma once
// Conversions between narrow text in the locale's character set (the settings,
// URLs and log text) and wide UTF-16 text (the user interface).
#include <string>
#include <string_view>

namespace platform {

std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

}  // namespace platform
