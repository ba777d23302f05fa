#pragma once
// The dashboard: one HTML page holding the chart library, the field's
// figures as JSON and the script drawing them; it fetches nothing.
#include <string>

#include "publisher/stats/StatQuery.h"

namespace stats {

// The figures as JSON, safe inside a <script> element: '<', '>', '&',
// U+2028 and U+2029 are written as \u escapes and invalid UTF-8 as U+FFFD.
std::string PageJson(const Field& field);

std::string PageHtml(const Field& field);

}  // namespace stats
