#pragma once
// The per-user registry: typed values under keys with "\" paths, kept in an
// SQLite file under the user's configuration directory. Results are the
// registry's own codes; callers that do not care simply ignore them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

constexpr long kRegSuccess = 0;        // done
constexpr long kRegFileNotFound = 2;   // no such key or value
constexpr long kRegInvalidHandle = 6;  // the key is not open
constexpr long kRegInvalidParam = 87;  // bad argument
constexpr long kRegMoreData = 234;     // the caller's buffer is too small
constexpr long kRegBadDb = 1009;       // the store is corrupt or cannot be opened
constexpr long kRegIoFailed = 1016;    // the store is locked or could not be written

enum RegType : std::uint32_t { kRegNone = 0, kRegSz = 1, kRegBinary = 3, kRegDword = 4 };
enum RegDisposition : std::uint32_t { kRegCreatedNewKey = 1, kRegOpenedExistingKey = 2 };

// File that holds the store (created on first write).
std::string RegistryStorePath();

// An open key below the current user's root.
class RegistryKey {
public:
    RegistryKey() = default;
    // Opens `subKey`, creating it and its missing parents; reports which happened.
    static long Create(std::u16string_view subKey, RegistryKey* key, RegDisposition* disposition);
    // Opens an existing key; kRegFileNotFound when it does not exist.
    static long Open(std::u16string_view subKey, RegistryKey* key);

    bool IsOpen() const { return open_; }
    void Close() { open_ = false; }

    // As the registry does: with `data` null only `*size` is filled in; with a
    // buffer smaller than the value, kRegMoreData and the needed size.
    long QueryValue(std::u16string_view name, std::uint32_t* type, void* data,
                    std::uint32_t* size) const;
    long SetValue(std::u16string_view name, std::uint32_t type, const void* data,
                  std::uint32_t size);
    long DeleteValue(std::u16string_view name);

    // A read-modify-write in one write transaction, so that no other process
    // writes the value between the read and the write. `change` gets the
    // value's type and bytes (nothing when the value does not exist) and
    // answers kRegSuccess, setting `*write` to store new bytes of `type`;
    // any other answer leaves the value as it was and is returned.
    using ValueChange =
        std::function<long(const std::optional<std::string>& current, std::uint32_t currentType,
                           std::optional<std::string>* write)>;
    long ChangeValue(std::u16string_view name, std::uint32_t type, const ValueChange& change);

    // Conveniences over the two calls above.
    long QueryDword(std::u16string_view name, std::uint32_t* value) const;
    long SetDword(std::u16string_view name, std::uint32_t value);
    // Reads a string value into a buffer of `capacity` wide characters (terminator included).
    long QueryString(std::u16string_view name, char16_t* buffer, std::uint32_t capacity) const;
    // Stores a string value with its terminator.
    long SetString(std::u16string_view name, std::u16string_view value);

private:
    std::string path_;  // normalised, UTF-8
    bool open_ = false;
};

}  // namespace platform
