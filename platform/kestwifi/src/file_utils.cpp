/*
 * Holds small file and system helpers. GetFileContent reads a whole file and trims its line end.
 * SaveFileContent replaces a file atomically while keeping its existing mode bits. The uptime can
 * be fixed for tests through a shared atomic value. The random-string and seed helpers draw from
 * the library's Internal random source.
 */
#include "kestwifi/file_utils.hpp"

#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "internal.hpp"
#include "kestwifi/helper_error.hpp"

namespace KEST::Wifi::Util {

std::string GetFileContent(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw HelperError("cannot open file " + path);
    }
    // The file is read in binary mode, so bytes are kept exactly and only the final line end is
    // trimmed.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw HelperError("cannot read file " + path);
    }
    return Internal::TrimLineEnd(std::move(content));
}

void SaveFileContent(const std::string& path, const std::string& text)
{
    // A new file gets 0644. An existing file keeps its permission, setuid, setgid and sticky bits
    // (the mask 07777), because the atomic write replaces the file rather than rewriting it.
    mode_t mode = 0644;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    }
    Internal::WriteFileAtomically(path, text, mode);
}

namespace {
// -1 means no override. Any value of 0 or more is returned as the uptime instead of asking
// sysinfo.
std::atomic<int> gUptimeForTesting{-1};
}  // namespace

void SetSystemUptimeForTesting(int seconds)
{
    gUptimeForTesting = seconds;
}

int GetSystemUptime()
{
    if (const int fixed = gUptimeForTesting; fixed >= 0) {
        return fixed;
    }
    struct sysinfo info{};
    if (sysinfo(&info) != 0) {
        throw HelperError("sysinfo failed");
    }
    return static_cast<int>(info.uptime);
}

std::string GenRandomString(std::size_t length)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // The size excludes the terminating NUL, so the index is drawn below 62, the number of
        // letters and digits.
        out.push_back(kAlphabet[Internal::RandomBelow(sizeof kAlphabet - 1)]);
    }
    return out;
}

void GenRandomSeed()
{
    unsigned int seed = 0;
    Internal::RandomBytes(&seed, sizeof seed);
    std::srand(seed);
}

std::string MultiplyString(const std::string& text, int n)
{
    std::string out;
    // Zero or a negative count gives an empty string. Otherwise, for example, "ab" with 3 gives
    // "ababab".
    if (n <= 0) {
        return out;
    }
    out.reserve(text.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        out += text;
    }
    return out;
}

}  // namespace KEST::Wifi::Util
