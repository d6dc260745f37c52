#pragma once
// Every log line of the updater goes to syslog with the process's default
// identity and facility and starts with "kestwifiupdater:<line> ".
#include <syslog.h>

namespace KEST::Wifi::Updater {

inline constexpr const char* kLogSource = "kestwifiupdater";

}  // namespace KEST::Wifi::Updater

#define UPDATER_LOG(level, format, ...) \
    syslog(level, "%s:%d " format, ::KEST::Wifi::Updater::kLogSource, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
