// Rendering the page: the template with the chart library and the figures
// put in their places.
#include "publisher/stats/StatPage.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "publisher/stats/StatLine.h"
#include "publisher/stats/StatText.h"

namespace stats_embedded {
extern const unsigned char kChartJs[];
extern const std::size_t kChartJsSize;
extern const unsigned char kPageTemplate[];
extern const std::size_t kPageTemplateSize;
}  // namespace stats_embedded

namespace stats {

namespace {

constexpr std::string_view kLibraryMark = "/*chart-library*/";
constexpr std::string_view kDataMark = "/*field-data*/";
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Appends `text` as a JSON string.
void JsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Invalid UTF-8 is replaced first, so the loop below only ever sees whole, valid sequences.
    const std::string utf8 = ReplaceInvalidUtf8(text);
    out.push_back('"');
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7F) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else if (c == 0xE2 && i + 2 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(utf8[i + 2]) == 0xA9)) {
            // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9. Older JavaScript reads them
            // as line ends inside a string literal, so both are written as escapes and their two
            // trailing bytes are skipped.
            out += static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
}

void JsonNumber(std::string& out, double value) {
    char text[40];
    // %.6g keeps six significant digits: 1.0526 stays 1.0526, while 1234567.0 prints as
    // 1.23457e+06.
    std::snprintf(text, sizeof text, "%.6g", value);
    out += text;
}

void JsonNumber(std::string& out, std::int64_t value) {
    out += std::to_string(value);
}

// {"labels":[...],"values":[...]}
template <typename Value>
void LabelledSeries(std::string& out, const std::vector<std::pair<std::string, Value>>& rows) {
    // Labels and values go out as two parallel arrays in the same row order, so the chart pairs
    // them by index.
    out += "{\"labels\":[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out += i ? "," : "";
        JsonString(out, rows[i].first);
    }
    out += "],\"values\":[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out += i ? "," : "";
        JsonNumber(out, rows[i].second);
    }
    out += "]}";
}

// "complete (code 0)": a bare "(0)" beside a bar reads as a count.
std::string CodeLabel(int code) {
    return std::string(ReportCodeLabel(code)) + " (code " + std::to_string(code) + ")";
}

// "peers over TCP: 1.05 GiB, 37 %": a doughnut shows no figures of its own.
std::string ShareLabel(const char* name, std::int64_t bytes, std::int64_t total) {
    char text[160];
    // When nothing was received, the percentage is left out instead of dividing by zero.
    if (total > 0) {
        std::snprintf(text, sizeof text, "%s: %.2f GiB, %.0f %%", name, bytes / kGiB,
                      100.0 * static_cast<double>(bytes) / static_cast<double>(total));
    } else {
        std::snprintf(text, sizeof text, "%s: %.2f GiB", name, bytes / kGiB);
    }
    return text;
}

// "2026-12-18 02:00:05 UTC" for seconds since 1970.
std::string TimeLabel(std::int64_t time) {
    // Flooring division splits time into whole days and seconds of the day, even for negative
    // times: -1 gives day -1 and second 86399. Adding 719468 counts days from 1 March of year 0,
    // which puts each leap day at the end of its counted year.
    const std::int64_t z = (time >= 0 ? time / 86400 : (time - 86399) / 86400) + 719468;
    const std::int64_t second = time - (z - 719468) * 86400;
    // Days are split into 400-year eras of 146097 days. From there come the year of the era, the
    // day of the year counted from March, and a month index running from 0 (March) to 11
    // (February). Trace for time 0: z is 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, day
    // 1, month 1 and year 369+1600+1, which is 1970.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(second / 3600),
                  static_cast<long long>(second / 60 % 60), static_cast<long long>(second % 60));
    return text;
}

// "2026-12-18 02:00" for an hour since 1970 UTC.
std::string HourLabel(std::int64_t hour) {
    // Keeps characters 0 to 15, "YYYY-MM-DD HH:MM", dropping the seconds and the zone.
    return TimeLabel(hour * 3600).substr(0, 16);
}

// Bucket b above 0 runs from kSpeedFloor << (b-1) up to kSpeedFloor << b, matching SpeedBucket:
// bucket 1 reads "64 KiB/s - 128 KiB/s" and bucket 12 reads ">= 128 MiB/s". rate rounds down to
// whole KiB or MiB and switches to MiB at 1 MiB/s.
std::string SpeedLabel(int bucket) {
    auto rate = [](std::int64_t bytes) {
        return bytes >= 1024 * 1024 ? std::to_string(bytes / (1024 * 1024)) + " MiB/s"
                                    : std::to_string(bytes / 1024) + " KiB/s";
    };
    if (bucket == 0) {
        return "< " + rate(kSpeedFloor);
    }
    if (bucket + 1 == kSpeedBuckets) {
        return ">= " + rate(kSpeedFloor << (bucket - 1));
    }
    return rate(kSpeedFloor << (bucket - 1)) + " - " + rate(kSpeedFloor << bucket);
}

}  // namespace

std::string PageJson(const Field& f) {
    std::string out = "{\"totals\":";
    LabelledSeries<std::int64_t>(out, {{"log lines", f.lines},
                                       {"reports", f.reports},
                                       {"duplicate lines", f.duplicates},
                                       {"skipped lines", f.skipped},
                                       {"players", f.players},
                                       {"runs", f.runs},
                                       {"self-updates", f.selfUpdates}});
    out += ",\"period\":{\"labels\":[\"first report\",\"last report\"],\"values\":[";
    // With no runs, firstTime and lastTime were never set, so "-" is shown instead of the 1970
    // date that 0 would give.
    JsonString(out, f.runs > 0 ? TimeLabel(f.firstTime) : "-");
    out += ",";
    JsonString(out, f.runs > 0 ? TimeLabel(f.lastTime) : "-");
    out += "]}";
    std::vector<std::pair<std::string, std::int64_t>> rows;
    // playersByVersion is a std::map, so versions come out sorted by their text.
    for (const auto& [version, n] : f.playersByVersion) {
        rows.emplace_back(version.empty() ? "no version in agent" : version, n);
    }
    out += ",\"versions\":";
    LabelledSeries(out, rows);

    // A run's path in the order the program goes, then the ways it ends.
    rows.clear();
    for (int code : {7, 6, 8, 3, 0, 9, 1, 2, 4}) {
        rows.emplace_back(CodeLabel(code), f.runsByCode[code]);
    }
    out += ",\"funnel\":";
    LabelledSeries(out, rows);

    rows.clear();
    for (int code : {1, 6, 2}) {
        rows.emplace_back(CodeLabel(code), f.reportsByCode[code]);
    }
    out += ",\"failures\":";
    LabelledSeries(out, rows);

    out += ",\"offload\":";
    // received is the sum of the three byte counters. Each label's percentage is taken of it,
    // while the chart values are in GiB.
    const std::int64_t received = f.p2pBytes + f.utpBytes + f.webSeedBytes;
    LabelledSeries<double>(
        out, {{ShareLabel("peers over TCP", f.p2pBytes, received), f.p2pBytes / kGiB},
              {ShareLabel("peers over uTP", f.utpBytes, received), f.utpBytes / kGiB},
              {ShareLabel("web seed", f.webSeedBytes, received), f.webSeedBytes / kGiB}});

    rows.clear();
    for (int b = 0; b < kSpeedBuckets; ++b) {
        // A Field whose buckets were never filled gives zeros here instead of indexing an empty
        // vector.
        rows.emplace_back(SpeedLabel(b), f.speedBuckets.empty() ? 0 : f.speedBuckets[b]);
    }
    out += ",\"speed\":";
    LabelledSeries(out, rows);

    out += ",\"timeline\":{\"labels\":[";
    // There is one label per hour that has rows. Hours with no reports are not filled in, so
    // neighbouring labels can be more than an hour apart.
    for (std::size_t i = 0; i < f.hours.size(); ++i) {
        out += i ? "," : "";
        JsonString(out, HourLabel(f.hours[i].hour));
    }
    out += "],\"series\":[";
    bool firstSeries = true;
    // One series is written for each code that has a label. Each series' values line up, index by
    // index, with the hour labels above.
    for (int code = 0; code < kCodes; ++code) {
        if (ReportCodeLabel(code) == nullptr) {
            continue;
        }
        out += firstSeries ? "{\"label\":" : ",{\"label\":";
        firstSeries = false;
        JsonString(out, CodeLabel(code));
        out += ",\"values\":[";
        for (std::size_t i = 0; i < f.hours.size(); ++i) {
            out += i ? "," : "";
            JsonNumber(out, f.hours[i].reports[code]);
        }
        out += "]}";
    }
    out += "]}";

    // skippedBy is a map, so reasons come out in sorted order.
    rows.assign(f.skippedBy.begin(), f.skippedBy.end());
    out += ",\"skipped\":";
    LabelledSeries(out, rows);
    out += "}";
    return out;
}

std::string PageHtml(const Field& f) {
    const std::string_view page(reinterpret_cast<const char*>(stats_embedded::kPageTemplate),
                                stats_embedded::kPageTemplateSize);
    const std::string_view library(reinterpret_cast<const char*>(stats_embedded::kChartJs),
                                   stats_embedded::kChartJsSize);
    // The template is cut at the two marks, and the marks themselves are dropped. Out go: the text
    // before the library mark, the library, the text between the marks, the JSON, then the rest.
    // The library mark must come before the data mark.
    const std::size_t libraryAt = page.find(kLibraryMark);
    const std::size_t dataAt = page.find(kDataMark);
    std::string out;
    // Rough size guess so the appends rarely reallocate, allowing about 64 bytes per hour for the
    // timeline.
    out.reserve(page.size() + library.size() + 4096 + f.hours.size() * 64);
    out.append(page.substr(0, libraryAt));
    out.append(library);
    out.append(
        page.substr(libraryAt + kLibraryMark.size(), dataAt - libraryAt - kLibraryMark.size()));
    out.append(PageJson(f));
    out.append(page.substr(dataAt + kDataMark.size()));
    return out;
}

}  // namespace stats
