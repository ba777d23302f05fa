// Writes values into the registry store from a separate process, for the
// two-process test. Usage: registry_writer PREFIX COUNT
#include <cstdlib>
#include <string>

#include "platform/RegistryStore.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    std::string prefix = argv[1];
    int count = std::atoi(argv[2]);
    platform::RegistryKey key;
    if (platform::RegistryKey::Create(u"Shared\\Key", &key, nullptr) != platform::kRegSuccess) {
        return 3;
    }
    for (int i = 0; i < count; ++i) {
        std::string name = prefix + "-" + std::to_string(i);
        std::u16string wide(name.begin(), name.end());
        if (key.SetDword(wide, static_cast<std::uint32_t>(i)) != platform::kRegSuccess) {
            return 4;
        }
        // Every write also rewrites one value both processes share.
        if (key.SetString(u"Last", wide) != platform::kRegSuccess) {
            return 5;
        }
    }
    return 0;
}
