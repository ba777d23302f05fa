/*
 * Builds ZIP archives for tests through minizip's writer, including entries damaged on purpose.
 * WriteZip creates the file, passes each entry to AddEntry in order and then closes the archive.
 * AddEntry normally lets minizip compress the data itself. For a truncated entry it deflates the
 * data separately, writes the bytes raw, and records the full size and CRC by hand. DamageFirst
 * works afterwards on the finished file and flips one byte of a marker.
 */
#include "tests/package/ZipTestArchive.h"

#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

namespace package_testing {

namespace {

// Raw deflate of `data` (what a ZIP entry stores).
std::string Deflate(const std::string& data) {
    z_stream z{};
    // Negative window bits give raw deflate with no zlib header or trailer, which is what a ZIP
    // entry holds. deflateBound sizes the buffer so that the single Z_FINISH call has room for all
    // of the output.
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // total_out is the real compressed length, so the string is cut down from the bound to that
    // length.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool AddEntry(zipFile zip, const ZipTestEntry& e) {
    zip_fileinfo info{};
    info.tmz_date.tm_year = static_cast<uInt>(e.time[0]);
    // The entry's month runs 1-12 while tm_mon runs 0-11, so March (3) is stored as 2.
    info.tmz_date.tm_mon = static_cast<uInt>(e.time[1] - 1);
    info.tmz_date.tm_mday = static_cast<uInt>(e.time[2]);
    info.tmz_date.tm_hour = static_cast<uInt>(e.time[3]);
    info.tmz_date.tm_min = static_cast<uInt>(e.time[4]);
    info.tmz_date.tm_sec = static_cast<uInt>(e.time[5]);
    uLong madeBy = 20;  // MS-DOS
    if (e.symbolicLink) {
        // Putting 3 in the high byte marks a Unix host, so readers take the upper 16 bits of
        // external_fa as a file mode. Here that mode is a symbolic link with 0777 permissions.
        madeBy = (3u << 8) | 30;  // Unix
        info.external_fa = static_cast<uLong>(S_IFLNK | 0777) << 16;
    }
    // Any non-negative keepCompressedBytes switches to raw writing. The default of -1 leaves
    // compression to minizip.
    const bool raw = e.keepCompressedBytes >= 0;
    const int method = e.deflate ? Z_DEFLATED : 0;
    // raw=1 makes minizip store the written bytes unchanged. 0x800 is the general-purpose flag bit
    // that marks the name as UTF-8.
    if (zipOpenNewFileInZip4_64(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, 8,
                                Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, e.utf8Flag ? 0x800 : 0,
                                0) != ZIP_OK)
        return false;
    if (!raw) {
        if (!e.data.empty() &&
            zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) != ZIP_OK)
            return false;
        return zipCloseFileInZip(zip) == ZIP_OK;
    }
    // If deflate is off, the plain data is truncated instead. For example, keepCompressedBytes 10
    // on a deflated entry keeps only the first 10 compressed bytes.
    std::string stored = e.deflate ? Deflate(e.data) : e.data;
    stored.resize(std::min<std::size_t>(stored.size(), std::size_t(e.keepCompressedBytes)));
    if (!stored.empty() &&
        zipWriteInFileInZip(zip, stored.data(), static_cast<unsigned>(stored.size())) != ZIP_OK)
        return false;
    // The CRC and the size come from the whole uncompressed data, so the header promises more than
    // the truncated body can deliver.
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
    return zipCloseFileInZipRaw64(zip, e.data.size(), crc) == ZIP_OK;
}

}  // namespace

bool WriteZip(const std::string& path, const std::vector<ZipTestEntry>& entries) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr)
        return false;
    bool ok = true;
    // ok short-circuits, so after the first failed entry no later entry is added.
    for (const ZipTestEntry& e : entries)
        ok = ok && AddEntry(zip, e);
    // The archive is closed even after a failed entry. The result is true only if both the entries
    // and the close succeeded.
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

bool DamageFirst(const std::string& path, const std::string& marker) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto at = bytes.find(marker);
    if (at == std::string::npos)
        return false;
    // Reading to the end set eof, which must be cleared before the seek and write can work.
    f.clear();
    f.seekp(static_cast<std::streamoff>(at));
    // XOR with 0x20 flips one bit of the marker's first byte, so 'P' becomes 'p'.
    f.put(static_cast<char>(bytes[at] ^ 0x20));
    return static_cast<bool>(f);
}

}  // namespace package_testing
