/*
 * Reads platform key/value info files through the KLIBC reader, and starts or stops Upstart jobs
 * by running /sbin/start and /sbin/stop. Value lookups throw HelperError on a read failure or a
 * missing key. Job commands report success only as exit status 0.
 */
#include "kestwifi/sdk_utils.hpp"

#include <vector>

#include "kestcore/key_value_read.h"

#include "internal.hpp"
#include "kestwifi/helper_error.hpp"

namespace KEST::Wifi::Util {

namespace {

// Size of the read buffer passed to the KLIBC reader; it bounds the length of value that can come
// back.
constexpr std::size_t kValueSize = 4096;

bool RunJobCommand(const char* program, const std::string& job)
{
    // The job name is checked first so it is passed as one plain token argument; no shell is
    // involved.
    Internal::CheckToken("upstart job name", job);
    return Internal::RunProgram({program, job}).exitCode == 0;
}

}  // namespace

std::string SDKUtils::FileGetKeyValue(const std::string& path, const std::string& key)
{
    std::vector<char> buf(kValueSize, '\0');
    const int n = KLIBCFileGetKeyValue(path.c_str(), key.c_str(), buf.data(), static_cast<int>(buf.size()), 0);
    // A negative result is a read error and zero means the key is absent, so a key with an empty
    // value is reported as not found.
    if (n < 0) {
        throw HelperError("cannot read key [" + key + "] from " + path);
    }
    if (n == 0) {
        throw HelperError("key [" + key + "] not found in " + path);
    }
    return std::string(buf.data(), static_cast<std::size_t>(n));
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
