#include "utils/exec.hpp"

#include <cerrno>
#include <cstdio>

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
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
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
