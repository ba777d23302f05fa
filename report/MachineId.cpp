// The machine identifier: gathering the facts through the probes, the MD5
// digest and its text form.
#include "report/MachineId.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace report {

namespace {

// Room for a trimmed serial text; the field takes its first 49 bytes.
constexpr std::size_t kSerialBuffer = 256;

// Copies the first 49 bytes of the 256-byte buffer into the field whether or not the test passes.
// The field therefore holds the trimmed text, any untrimmed tail behind it and zero bytes after
// that. The result only tells whether the text starts with an alphanumeric.
bool AcceptSerial(const char* buffer, SerialField& field) {
    std::memcpy(field.data(), buffer, field.size());
    return IsAlphanumericByte(buffer[0]);
}

}  // namespace

// Each present fact is fed to one MD5 context in a fixed order, and an absent one adds no bytes,
// so a missing probe changes the digest rather than failing it. If the context cannot be created
// or initialised, the all-zero id is returned.
MachineIdBytes DigestMachineFacts(const MachineFacts& facts) {
    MachineIdBytes id{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        return id;
    }
    if (facts.adapter) {
        EVP_DigestUpdate(ctx.get(), facts.adapter->data(), facts.adapter->size());
    }
    if (facts.diskSerial) {
        EVP_DigestUpdate(ctx.get(), facts.diskSerial->data(), facts.diskSerial->size());
    }
    if (facts.processorWord) {
        const std::uint32_t value = *facts.processorWord;
        // The word is split low byte first, so the digest does not depend on the host's byte
        // order: 0x12345678 feeds 78 56 34 12.
        const std::uint8_t word[4] = {
            static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 24),
        };
        EVP_DigestUpdate(ctx.get(), word, sizeof word);
    }
    // An empty BIOS text adds nothing, and a longer one contributes at most 49 bytes.
    if (facts.biosText && !facts.biosText->empty()) {
        EVP_DigestUpdate(ctx.get(), facts.biosText->data(),
                         std::min<std::size_t>(facts.biosText->size(), 49));
    }
    unsigned int length = 0;
    // MD5 yields exactly 16 bytes, the size of MachineIdBytes.
    EVP_DigestFinal_ex(ctx.get(), id.data(), &length);
    return id;
}

std::string MachineIdText(const MachineIdBytes& id) {
    char text[33] = {};
    for (std::size_t k = 0; k < 4; ++k) {
        // Each group of four digest bytes is read as a little-endian word and printed as eight
        // upper-case hex digits: bytes 01 02 03 04 give "04030201". The terminator snprintf writes
        // after each group is overwritten by the next group, and text[32] stays zero from the
        // initialiser.
        const std::uint32_t word = static_cast<std::uint32_t>(id[4 * k]) |
                                   static_cast<std::uint32_t>(id[4 * k + 1]) << 8 |
                                   static_cast<std::uint32_t>(id[4 * k + 2]) << 16 |
                                   static_cast<std::uint32_t>(id[4 * k + 3]) << 24;
        std::snprintf(text + 8 * k, 9, "%08X", static_cast<unsigned>(word));
    }
    return text;
}

MachineProbes SystemMachineProbes() {
    MachineProbes probes;
    probes.adapters = &platform::EthernetAdapterAddresses;
    probes.disks = &platform::DiskNames;
    probes.identify = &platform::DiskIdentifyWords;
    probes.diskSerial = &platform::DiskSerialText;
    probes.processorWord = &platform::ProcessorFeatureWord;
    probes.biosBlock = &platform::BiosAreaBlock;
    probes.dmiTexts = &platform::DmiBiosTexts;
    return probes;
}

bool PickAdapterAddress(const MachineProbes& probes, std::uint8_t out[6]) {
    // One list here: the interface table. No second source follows it.
    return PickAdapterAddress(
        probes.adapters ? probes.adapters() : std::vector<platform::HardwareAddress>{}, {}, out);
}

bool ReadDiskSerial(const MachineProbes& probes, SerialField& field) {
    const std::vector<std::string> disks =
        probes.disks ? probes.disks() : std::vector<std::string>{};
    // First the drives' identify data, then the serial texts the system keeps.
    if (probes.identify) {
        // Drives are tried in the order the disks probe lists them; the first whose identify text
        // passes ends the search.
        for (const std::string& disk : disks) {
            std::optional<platform::IdentifyWords> words = probes.identify(disk);
            if (!words) {
                continue;
            }
            char buffer[kSerialBuffer] = {};
            // The identify text fills at most 21 of the buffer's bytes, and the zeroed rest keeps
            // the buffer terminated.
            IdentifyWordsToText(*words, buffer);
            TrimToAlphanumeric(buffer);
            // Written before the test: a rejected text replaces an earlier one.
            if (AcceptSerial(buffer, field)) {
                return true;
            }
        }
    }
    if (probes.diskSerial) {
        for (const std::string& disk : disks) {
            std::optional<std::string> serial = probes.diskSerial(disk);
            if (!serial) {
                continue;
            }
            char buffer[kSerialBuffer] = {};
            // At most 255 bytes are copied, so the last byte of the buffer stays zero and
            // terminates the text.
            std::memcpy(buffer, serial->data(), std::min(serial->size(), kSerialBuffer - 1));
            TrimToAlphanumeric(buffer);
            // Unlike the identify loop, a text that fails this test is skipped without touching
            // the field, and the first text that passes ends the search.
            if (IsAlphanumericByte(buffer[0])) {
                return AcceptSerial(buffer, field);
            }
        }
    }
    return false;
}

bool ReadBiosText(const MachineProbes& probes, std::string& text) {
    // When the memory block is available, its candidates alone decide: the DMI texts are not asked
    // even if the block holds no accepted text.
    std::optional<std::string> found;
    if (std::optional<std::vector<std::uint8_t>> block =
            probes.biosBlock ? probes.biosBlock() : std::nullopt) {
        found = PickBiosText(block->data(), block->size());
    } else if (probes.dmiTexts) {
        // Without the memory area, the firmware's tables are asked instead.
        found = PickDmiBiosText(probes.dmiTexts());
    }
    if (!found) {
        return false;
    }
    text = *found;
    return true;
}

bool ComputeMachineId(const MachineProbes& probes, MachineIdBytes& id) {
    MachineFacts facts;
    try {
        platform::HardwareAddress address{};
        if (PickAdapterAddress(probes, address.data())) {
            facts.adapter = address;
        }
        SerialField field{};
        if (ReadDiskSerial(probes, field)) {
            facts.diskSerial = field;
        }
        // An absent processor probe still contributes the word 0, so processorWord is present
        // whenever gathering gets this far.
        facts.processorWord = probes.processorWord ? probes.processorWord() : 0;
        std::string bios;
        if (ReadBiosText(probes, bios)) {
            facts.biosText = bios;
        }
    } catch (...) {
        // A failing step ends the gathering; the digest covers what was found.
    }
    // If the very first step throws, no fact is present and this is the MD5 of empty input, the
    // same on every machine.
    id = DigestMachineFacts(facts);
    return true;
}

bool ComputeMachineId(MachineIdBytes& id) {
    return ComputeMachineId(SystemMachineProbes(), id);
}

std::string MachineIdText() {
    MachineIdBytes id{};
    if (!ComputeMachineId(id)) {
        return {};
    }
    return MachineIdText(id);
}

}  // namespace report
