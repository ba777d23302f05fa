/*
 * Turns byte counts and durations into short ASCII texts in caller-owned UTF-16 buffers, and
 * measures the time between two local calendar readings. Every formatter goes through Print; the
 * size formatters pick the largest binary unit the count reaches and scale by that power of two.
 * LocalTimeNow fills a CalendarTime from the system clock, and ElapsedMilliseconds turns both
 * readings into 100 ns counts from 1601 before subtracting.
 */
#include "ui/SizeFormat.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace ui {
namespace {

constexpr std::int64_t kKilo = std::int64_t{1} << 10;
constexpr std::int64_t kMega = std::int64_t{1} << 20;
constexpr std::int64_t kGiga = std::int64_t{1} << 30;
constexpr std::int64_t kTera = std::int64_t{1} << 40;

// The texts are plain ASCII, so narrow formatting widened character by
// character gives the same result as wide formatting.
template <typename... Args>
bool Print(char16_t (&buffer)[kFormatBufferSize], const char* format, Args... args) {
    char narrow[kFormatBufferSize];
    // snprintf cuts the text at 19 characters, and a negative result (a formatting error) leaves
    // an empty text; the copy below stops at the terminator or after 19 characters, so buffer
    // always ends terminated.
    int n = std::snprintf(narrow, sizeof narrow, format, args...);
    if (n < 0) {
        narrow[0] = '\0';
    }
    std::size_t i = 0;
    for (; i + 1 < kFormatBufferSize && narrow[i] != '\0'; ++i) {
        buffer[i] = static_cast<char16_t>(static_cast<unsigned char>(narrow[i]));
    }
    buffer[i] = u'\0';
    return true;
}

// count × 2^-shift, exact for the power of two.
double Scaled(std::int64_t count, int shift) {
    return std::ldexp(static_cast<double>(count), -shift);
}

}  // namespace

bool FormatByteSize(std::int64_t bytes, char16_t (&buffer)[kFormatBufferSize]) {
    if (bytes >= kTera) {
        return Print(buffer, "%-.2f TB", Scaled(bytes, 40));
    }
    if (bytes < 0) {
        // The count's low 32 bits read as a signed number.
        auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes & 0xffffffff));
        return Print(buffer, "%ld Byte", static_cast<long>(low));
    }
    if (bytes >= kGiga) {
        return Print(buffer, "%-.2f GB", Scaled(bytes, 30));
    }
    if (bytes >= kMega) {
        return Print(buffer, "%-.2f MB", Scaled(bytes, 20));
    }
    // 1536 bytes reach kKilo but not kMega: 1536 × 2^-10 = 1.5, giving "1.50 KB"; 1023 bytes stay
    // "1023 Byte".
    if (bytes >= kKilo) {
        return Print(buffer, "%-.2f KB", Scaled(bytes, 10));
    }
    return Print(buffer, "%ld Byte", static_cast<long>(bytes));
}

bool FormatTransferredSize(std::int64_t bytes, char16_t (&buffer)[kFormatBufferSize]) {
    if (bytes >= kTera) {
        return Print(buffer, "%-.2f TB", Scaled(bytes, 40));
    }
    if (bytes >= kGiga) {
        return Print(buffer, "%-.2f GB", Scaled(bytes, 30));
    }
    // Below a GiB the amount is always given in MB: 524288 bytes give "0.50 MB".
    return Print(buffer, "%-.2f MB", Scaled(bytes, 20));
}

bool FormatDuration(std::uint32_t seconds, char16_t (&buffer)[kFormatBufferSize]) {
    // 3725 s: 3725 / 3600 = 1 hour, 125 / 60 = 2 minutes, 3725 % 60 = 5 seconds, giving
    // "01:02:05"; 360000 s gives "100:00:00".
    std::uint32_t hours = seconds / 3600;
    std::uint32_t minutes = (seconds % 3600) / 60;
    return Print(buffer, "%02u:%02u:%02u", hours, minutes, seconds % 60);
}

CalendarTime LocalTimeNow() {
    auto now = std::chrono::system_clock::now();
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    // The milliseconds come from the same now value as the seconds, so both parts belong to one
    // reading.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    CalendarTime c;
    // tm counts years from 1900 and months from 0; CalendarTime holds the calendar year and months
    // 1..12.
    c.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    c.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    c.dayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    c.day = static_cast<std::uint16_t>(local.tm_mday);
    c.hour = static_cast<std::uint16_t>(local.tm_hour);
    c.minute = static_cast<std::uint16_t>(local.tm_min);
    c.second = static_cast<std::uint16_t>(local.tm_sec);
    c.milliseconds = static_cast<std::uint16_t>(ms.count());
    return c;
}

namespace {

// 100 ns intervals since 1601-01-01 (the day of week plays no part).
std::uint64_t Ticks(const CalendarTime& t) {
    std::chrono::year_month_day date{std::chrono::year{t.year}, std::chrono::month{t.month},
                                     std::chrono::day{t.day}};
    constexpr std::chrono::sys_days kEpoch = std::chrono::year_month_day{
        std::chrono::year{1601}, std::chrono::January, std::chrono::day{1}};
    // Whole days since the epoch in the proleptic Gregorian calendar of std::chrono; 1601-01-02
    // gives 1.
    auto days = static_cast<std::int64_t>((std::chrono::sys_days{date} - kEpoch).count());
    std::int64_t ms =
        ((days * 24 + t.hour) * 60 + t.minute) * 60'000 + t.second * 1000 + t.milliseconds;
    return static_cast<std::uint64_t>(ms) * 10'000;
}

}  // namespace

std::uint64_t ElapsedMilliseconds(const CalendarTime& later, const CalendarTime& earlier) {
    return (Ticks(later) - Ticks(earlier)) / 10'000;
}

}  // namespace ui
