#pragma once
// Reading the version a program file carries (its version marker) without
// starting it.
#include <optional>
#include <string>
#include <string_view>

namespace update {

// The marker text for `version`, as a program built with it carries it.
std::string VersionMarker(std::string_view version);

// The version the file at `path` carries: nothing when the file cannot be
// read, carries no marker, or carries markers of different versions.
std::optional<std::u16string> EmbeddedVersion(const std::string& path);

}  // namespace update
