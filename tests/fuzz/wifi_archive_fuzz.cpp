// libFuzzer entry for the Wi-Fi D-Bus archive decoders.
#include "wifi_archive_fuzz_body.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kest::fuzz::wifi_archive::Run(data, size);
    return 0;
}
