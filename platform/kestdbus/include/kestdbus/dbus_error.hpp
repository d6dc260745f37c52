#pragma once

#include <string>
#include <system_error>

namespace kest::dbus {

// The error that the D-Bus server turns into a D-Bus error reply: a plain
// std::system_error (code, category, message) with nothing added. Libraries
// derive their own error families from it so that the server can catch them
// all through this one class.
class DbusError : public std::system_error {
public:
    using std::system_error::system_error;

    DbusError(const DbusError&) = default;
    DbusError& operator=(const DbusError&) = default;
    ~DbusError() override;
};

}  // namespace kest::dbus
