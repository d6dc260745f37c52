#include "kestwifi/sdk_utils.hpp"

#include <fstream>

#include "internal.hpp"
#include "kestwifi/helper_error.hpp"

namespace KEST::Wifi::Util {

namespace {

std::string Trim(const std::string& s)
{
    const std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return {};
    }
    const std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool RunJobCommand(const char* program, const std::string& job)
{
    Internal::CheckToken("upstart job name", job);
    return Internal::RunProgram({program, job}).exitCode == 0;
}

}  // namespace

std::string SDKUtils::FileGetKeyValue(const std::string& path, const std::string& key)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw HelperError("cannot open key=value file " + path);
    }
    std::string line;
    while (std::getline(in, line)) {
        const std::string trimmed = Trim(line);
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        const std::size_t eq = trimmed.find('=');
        if (eq == std::string::npos || Trim(trimmed.substr(0, eq)) != key) {
            continue;
        }
        std::string value = Trim(trimmed.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    throw HelperError("key [" + key + "] not found in " + path);
}

std::string SDKUtils::InfoGetKeyValue(const std::string& key)
{
    return FileGetKeyValue(kInfoFile, key);
}

std::string SDKUtils::DefaultInfoGetKeyValue(const std::string& key)
{
    return FileGetKeyValue(kDefaultInfoFile, key);
}

std::string SDKUtils::GetSerialNumber()
{
    std::string serial = DefaultInfoGetKeyValue(kSerialNumberKey);
    if (serial.empty()) {
        throw HelperError("the serial number is empty");
    }
    return serial;
}

bool SDKUtils::StartUpstartService(const std::string& job)
{
    return RunJobCommand("/sbin/start", job);
}

bool SDKUtils::StopUpstartService(const std::string& job)
{
    return RunJobCommand("/sbin/stop", job);
}

}  // namespace KEST::Wifi::Util
