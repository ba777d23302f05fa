#pragma once
// Texts for byte counts and durations as the status line, the progress bar
// and the download information list show them. Every result is written into
// a caller's buffer of kFormatBufferSize wide characters (19 visible plus the
// terminator); longer results are cut.
#include <cstddef>
#include <cstdint>

namespace ui {

constexpr std::size_t kFormatBufferSize = 20;

// "%ld Byte", "%-.2f KB", "%-.2f MB", "%-.2f GB" or "%-.2f TB" (1 KB = 1024 bytes).
bool FormatByteSize(std::int64_t bytes, char16_t (&buffer)[kFormatBufferSize]);
// The downloaded amount: "%-.2f MB", "%-.2f GB" or "%-.2f TB"; never KB or bytes.
bool FormatTransferredSize(std::int64_t bytes, char16_t (&buffer)[kFormatBufferSize]);
// "%02d:%02d:%02d"; hours are not capped.
bool FormatDuration(std::uint32_t seconds, char16_t (&buffer)[kFormatBufferSize]);

// A local calendar time, field for field as the platform's time record.
struct CalendarTime {
    std::uint16_t year = 1601;
    std::uint16_t month = 1;  // 1..12
    std::uint16_t dayOfWeek = 0;
    std::uint16_t day = 1;  // 1..31
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

// The current local time.
CalendarTime LocalTimeNow();

// later - earlier in milliseconds, as unsigned 64-bit arithmetic on 100 ns
// counts: an `earlier` that lies after `later` wraps to a huge value.
std::uint64_t ElapsedMilliseconds(const CalendarTime& later, const CalendarTime& earlier);

}  // namespace ui
