#pragma once
// UTF-16 at the engine's interface, UTF-8 inside.
#include <string>

namespace reza {

std::string ToUtf8(const std::u16string& wide);
// Invalid sequences become U+FFFD.
std::u16string FromUtf8(const std::string& narrow);

}  // namespace reza
