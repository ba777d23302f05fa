/*
 * Converts between narrow text (in the locale's character set or in UTF-8) and UTF-16 strings by
 * passing both through QString, whose storage is already UTF-16.
 */
#include "platform/TextCodec.h"

#include <QString>

namespace platform {

namespace {
// utf16() yields 16-bit code units laid out like char16_t, and size() counts those units, so the
// copy keeps surrogate pairs intact.
std::u16string FromQString(const QString& s) {
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                          static_cast<std::size_t>(s.size()));
}
QString ToQString(std::u16string_view s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
}  // namespace

// Qt takes the locale's character set for "local 8-bit" text.
std::u16string AnsiToWide(std::string_view text) {
    return FromQString(QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

std::string WideToAnsi(std::u16string_view text) {
    return ToQString(text).toLocal8Bit().toStdString();
}

std::u16string Utf8ToWide(std::string_view text) {
    return FromQString(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

std::string WideToUtf8(std::u16string_view text) {
    return ToQString(text).toUtf8().toStdString();
}

}  // namespace platform
