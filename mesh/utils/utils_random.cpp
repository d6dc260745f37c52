// Random numbers and texts of the mesh kit. Every value comes from the
// kernel's CSPRNG (getrandom); the C library generator is only seeded here for
// callers outside the kit that still draw from it.
#include <sys/random.h>
#include <syslog.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "kest/src_path.hpp"
#include "kestmesh/utils/utils.hpp"

namespace KEST::MESH::SDK {

// Serialises the srand call in GenRandomSeed.
pthread_mutex_t Utils::randomMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// Holds 62 characters. GenRandomStr's rejection limit is derived from this size.
constexpr std::string_view kAlphanumeric = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

}  // namespace

int Utils::GenRandomBytes(unsigned char* buffer, std::size_t length) {
    // A null buffer is accepted only with length 0, which returns 0 without reading anything.
    if (buffer == nullptr && length > 0) return -1;
    std::size_t done = 0;
    while (done < length) {
        // getrandom may return fewer bytes than asked or be interrupted by a signal. The loop
        // therefore continues from done until all length bytes are filled, retrying on EINTR.
        const ssize_t n = getrandom(buffer + done, length - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            syslog(LOG_ERR, "%s:%d Failed to read random bytes, errno: [%d]", KEST_SRC, __LINE__, errno);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Four bytes from /dev/urandom become the seed. The mutex is held only around srand, after the
// file has been closed.
int Utils::GenRandomSeed() {
    FILE* file = std::fopen("/dev/urandom", "rb");
    if (file == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to open /dev/urandom", KEST_SRC, __LINE__);
        return -1;
    }
    std::uint32_t seed = 0;
    const std::size_t got = std::fread(&seed, sizeof(seed), 1, file);
    std::fclose(file);
    if (got != 1) {
        syslog(LOG_ERR, "%s:%d Failed to read /dev/urandom", KEST_SRC, __LINE__);
        return -1;
    }
    pthread_mutex_lock(&randomMutex);
    std::srand(seed);
    pthread_mutex_unlock(&randomMutex);
    return 0;
}

int Utils::GenRandomNum(int max, int& out) {
    if (max < 1) {
        syslog(LOG_ERR, "%s:%d Bad parameter: max [%d]", KEST_SRC, __LINE__, max);
        return -1;
    }
    // Uniform over 0..max: reject draws from the incomplete top range.
    const std::uint64_t range = static_cast<std::uint64_t>(max) + 1;
    // Example with max = 5: range is 6 and 2^32 % 6 = 4, so limit is 4294967292 and the four
    // highest draws are redrawn. For max = INT_MAX the range is 2^31, the remainder is 0 and no
    // draw is rejected.
    const std::uint64_t limit = (std::uint64_t{1} << 32) - ((std::uint64_t{1} << 32) % range);
    for (;;) {
        std::uint32_t draw = 0;
        if (GenRandomBytes(reinterpret_cast<unsigned char*>(&draw), sizeof(draw)) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to gen random seed", KEST_SRC, __LINE__);
            return -1;
        }
        if (draw < limit) {
            out = static_cast<int>(draw % range);
            return 0;
        }
    }
}

// A length of 0 or less gives an empty string and returns 0. Bytes are drawn 64 at a time, and the
// pool is refilled until enough bytes pass the limit.
int Utils::GenRandomStr(int length, std::string& out) {
    std::string text;
    if (length > 0) {
        text.reserve(static_cast<std::size_t>(length));
        // 248 = 4 * 62: bytes from 248 up would favour the first characters.
        constexpr unsigned int kLimit = 256 - (256 % kAlphanumeric.size());
        unsigned char pool[64];
        while (text.size() < static_cast<std::size_t>(length)) {
            if (GenRandomBytes(pool, sizeof(pool)) != 0) {
                syslog(LOG_ERR, "%s:%d Failed to gen random seed", KEST_SRC, __LINE__);
                return -1;
            }
            // About 8 of every 256 byte values are skipped. Pool bytes left over once the string
            // is full are discarded.
            for (unsigned char byte : pool) {
                if (byte >= kLimit) continue;
                text.push_back(kAlphanumeric[byte % kAlphanumeric.size()]);
                if (text.size() == static_cast<std::size_t>(length)) break;
            }
        }
    }
    out = std::move(text);
    return 0;
}

// Uses the same alphabet and length rules as GenRandomStr.
int Utils::GenRandomPasswd(int length, std::string& out) { return GenRandomStr(length, out); }

}  // namespace KEST::MESH::SDK
