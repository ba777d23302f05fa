#pragma once
// The download information records: one per package file, with the texts
// the information dialog shows. The main window keeps them (the package
// worker stamps the start time, the status display refreshes the current
// file) and hands a copy to the dialog.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "ui/SizeFormat.h"

namespace ui {

constexpr std::size_t kRecordUrlCapacity = 261;  // wide characters, terminator included
constexpr int kMaxInformationRecords = 8;

// Writes `text` into a fixed field, cut to leave room for the terminator.
template <std::size_t N>
void SetRecordText(std::array<char16_t, N>& field, std::u16string_view text) {
    field.fill(u'\0');
    std::copy_n(text.begin(), std::min(text.size(), N - 1), field.begin());
}

template <std::size_t N>
std::u16string_view RecordText(const std::array<char16_t, N>& field) {
    const auto end = std::find(field.begin(), field.end(), u'\0');
    return std::u16string_view(field.data(), static_cast<std::size_t>(end - field.begin()));
}

using RecordText20 = std::array<char16_t, kFormatBufferSize>;

// A file's record, with the initial texts of a file not yet started.
struct DownloadInformationRecord {
    std::array<char16_t, kRecordUrlCapacity> url{};  // the file's main URL
    RecordText20 status{u'N', u'U', u'L', u'L'};     // "NULL", "Downloading", "Finished"
    RecordText20 fileSize{u'0'};
    RecordText20 downloaded{u'0'};
    RecordText20 elapsed{u'0', u'0', u':', u'0', u'0', u':', u'0', u'0'};
    RecordText20 averageSpeed{u'0', u'K', u'B'};  // bytes per second; the list adds "/S"
    CalendarTime startTime;                       // when the package worker started the file
};

// The count (the package's file count) and room for eight records.
struct DownloadInformation {
    std::int32_t count = 0;
    std::array<DownloadInformationRecord, kMaxInformationRecords> records{};
};

}  // namespace ui
