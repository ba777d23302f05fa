#pragma once
// Comparing dotted version texts such as "1.0.0.34803".
#include <string_view>

#include "ProgramVersion.h"

namespace update {

// The program's own version.
inline const std::u16string_view& kBuiltInVersion = kDownloaderVersion;

// Positive when `a` is the newer version, 0 when equal, negative when older.
// Components are compared from the left, each converted like the C runtime's
// _wtoi (blanks and a sign allowed, no digits give 0); the first pair that
// differs decides. A text `a` without any "." compares equal to everything;
// components of `b` beyond those of `a` are ignored, missing ones count as 0.
int CompareVersionText(std::u16string_view a, std::u16string_view b);

}  // namespace update
