#pragma once
// The daemon's catch-log-continue rule: a step that may fail without stopping
// the rest of an operation runs through CatchLogContinue, which logs a
// WifiException or any other std::exception at LOG_ERR and returns normally.
// The log line names the caller's source file and line.

#include <syslog.h>

#include <exception>
#include <utility>

#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Util {

// Runs `step`; returns true when it finished, false when an exception was
// logged and swallowed. Exceptions that are not std::exception pass.
template <typename Step>
bool CatchLogContinue(const char* file, int line, Step&& step)
{
    try {
        std::forward<Step>(step)();
        return true;
    } catch (const WifiException& e) {
        syslog(LOG_ERR,
               "%s:%d Failed to execute function with wifi exception [%s]. This error will be ignored by daemon, "
               "but it may cause unexcepted error.",
               file, line, e.what());
    } catch (const std::exception& e) {
        syslog(LOG_ERR,
               "%s:%d Failed to execute function with std exception [%s]. This error will be ignored by daemon, "
               "but it may cause unexcepted error.",
               file, line, e.what());
    }
    return false;
}

}  // namespace KEST::Wifi::Util
