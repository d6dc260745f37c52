#include "utils/exec.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Util {

std::pair<int, std::string> Exec(std::string command)
{
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw RuntimeError("popen() failed, errno: %d, command: %s", errno, command);
    }
    std::string output;
    char buffer[256];
    for (;;) {
        // fgets ends each piece with a NUL and leaves the rest of the buffer
        // alone; with a NUL-free fill, the last NUL is that end even when the
        // output itself holds NUL bytes, so nothing is cut.
        std::memset(buffer, '\n', sizeof buffer);
        if (std::fgets(buffer, sizeof buffer, pipe) == nullptr) {
            break;
        }
        const void* end = ::memrchr(buffer, '\0', sizeof buffer);
        output.append(buffer, static_cast<std::size_t>(static_cast<const char*>(end) - buffer));
    }
    const int status = ::pclose(pipe);
    return {status, output};
}

std::string ShellQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

}  // namespace KEST::Wifi::Util
