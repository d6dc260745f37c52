#pragma once

#include <stdexcept>
#include <string>

namespace KEST::Wifi::Util {

// Every failure of this library is a HelperError (a std::runtime_error) whose
// what() says what failed; it never holds a password, key or file content.
class HelperError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The control socket of hostapd or wpa_supplicant does not exist or nobody
// listens on it: the daemon (or that interface) is not running.
class ControlSocketUnavailable : public HelperError {
public:
    using HelperError::HelperError;
};

}  // namespace KEST::Wifi::Util
