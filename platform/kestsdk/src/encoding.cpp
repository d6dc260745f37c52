#include "kestsdk/encoding.h"

#include <sodium.h>

#include <cstring>
#include <vector>

extern "C" int KESTEncodingBase64Decode(const char* text, int length, char* out, int* outLength)
{
    if (text == nullptr || out == nullptr || outLength == nullptr || length < 0 || *outLength < 0) {
        return 0;
    }
    if (sodium_init() < 0) {
        return 0;
    }
    // Decoded apart first, so a refused text leaves `out` untouched.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length) / 4 * 3 + 3);
    std::size_t written = 0;
    // No end pointer: libsodium then refuses trailing characters it did not use.
    if (sodium_base642bin(bytes.data(), bytes.size(), text, static_cast<std::size_t>(length), nullptr, &written,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        written > static_cast<std::size_t>(*outLength)) {
        return 0;
    }
    std::memcpy(out, bytes.data(), written);
    *outLength = static_cast<int>(written);
    return 1;
}
