#pragma once
// The fixed configuration built into the program: an INI-style narrow text
// embedded at configure time from the chosen deployment profile.
#include <cstddef>

namespace config {

// The built-in setting text, zero-terminated, or nullptr when the program was
// built without one. The text lives for the whole process.
const char* LoadSettingText();

// Looks `key` up in every section named `section` of `text`, in text order.
// Found: `buffer` is zero-filled and receives at most size - 1 bytes of the
// value plus a terminator; returns true. Not found (or no text): `defaultText`
// (may be null) is copied with a bounded copy of at most `size` bytes and the
// result is false.
bool LookupSetting(const char* section, const char* key, char* buffer, std::size_t size,
                   const char* defaultText, const char* text);

}  // namespace config
