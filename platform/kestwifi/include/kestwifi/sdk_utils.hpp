#pragma once

#include <string>

namespace KEST::Wifi::Util {

// System information and upstart jobs.
//
// Key=value files are read with the core library's KLIBCFileGetKeyValue
// (kestcore/key_value_read.h: "key=value" lines, quotes removed, first line of
// a key wins). A missing file, a missing key, an empty value or a value of
// 4096 bytes or more throws HelperError.
class SDKUtils {
public:
    // The unit's information file and its factory defaults.
    static constexpr const char* kInfoFile = "/etc/kestinfo.conf";
    static constexpr const char* kDefaultInfoFile = "/usr/kest/etc.defaults/kestinfo.conf";
    // Key of the serial number in the factory defaults.
    static constexpr const char* kSerialNumberKey = "serial";

    static std::string InfoGetKeyValue(const std::string& key);
    static std::string DefaultInfoGetKeyValue(const std::string& key);
    static std::string FileGetKeyValue(const std::string& path, const std::string& key);
    // The serial number from the factory defaults; throws HelperError when
    // it is missing or empty.
    static std::string GetSerialNumber();

    // Upstart: runs "/sbin/start <job>" or "/sbin/stop <job>" (argument
    // vector, no shell) and returns whether it exited with 0. A job name
    // other than letters, digits, "_", "-" and "." is refused with
    // HelperError before anything runs; so is a program that cannot be
    // started.
    static bool StartUpstartService(const std::string& job);
    static bool StopUpstartService(const std::string& job);
};

}  // namespace KEST::Wifi::Util
