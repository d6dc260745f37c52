#pragma once
// The mesh kit's exception family: two bases over the standard runtime and
// logic errors, built from the throw site's location and a message, and empty
// subclasses that only tell the kind of failure.

#include <cstdio>
#include <stdexcept>
#include <string>

#include "kest/src_path.hpp"

namespace KEST::MESH::SDK::Exception {

// Where an exception was thrown: the source path relative to the kit's source
// folder (a header gives its own path), the unqualified function name as
// __func__ spells it, and the line.
class ExceptionLocation {
public:
    ExceptionLocation(const std::string& file, const std::string& function, int line);

    // "file:function:line", nothing else around or between.
    std::string ToString() const;

    std::string file;
    std::string function;
    int line;
};

// what() reads "<location>: <message>"; the location itself is not kept.
class RuntimeException : public std::runtime_error {
public:
    RuntimeException(const ExceptionLocation& location, const std::string& message);
};

class LogicException : public std::logic_error {
public:
    LogicException(const ExceptionLocation& location, const std::string& message);
};

// A caller passed a bad argument.
class InvalidArgumentException : public LogicException {
public:
    using LogicException::LogicException;
};

// An enum value has no name or no mapping.
class InvalidEnumException : public LogicException {
public:
    using LogicException::LogicException;
};

// A wired-scan packet is ill-formed.
class MalformedPacketException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

// An interface has no IPv6 link-local address where one is needed.
class IpAddressNotExistException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

// A node-to-node WebAPI login or call of the group upgrade failed.
class WebapiException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

// A mesh client operation failed; thrown nested, the cause inside it.
class MeshClientException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

// A raw number received over D-Bus is no value of the expected enum.
class MalformedEnumException : public RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

// printf-style formatting of exception messages. A format the C library
// refuses gives "Error but failed to format string".
template <typename... Args>
std::string MeshExceptionFormat(const std::string& format, Args... args)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    const int length = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (static_cast<long long>(length) + 1 <= 0) {
        return "Error but failed to format string";
    }
    std::string result(static_cast<std::size_t>(length), '\0');
    // The terminating NUL goes into the string's own terminator place.
    std::snprintf(result.data(), static_cast<std::size_t>(length) + 1, format.c_str(), args...);
#pragma GCC diagnostic pop
    return result;
}

}  // namespace KEST::MESH::SDK::Exception

namespace KEST::MESH::SDK::Model {

// A model enum or model unique has no entry in the model tables.
class ModelNotRecognizedException : public ::KEST::MESH::SDK::Exception::RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

}  // namespace KEST::MESH::SDK::Model

namespace KEST::MESH::SDK::Dbus {

// The mesh daemon's D-Bus name has no owner when a method is invoked.
class GDBusServiceUnknownError : public ::KEST::MESH::SDK::Exception::RuntimeException {
public:
    using RuntimeException::RuntimeException;
};

}  // namespace KEST::MESH::SDK::Dbus

// The location of the current throw site: this file's path, the enclosing
// function and the line.
#define KEST_MESH_LOCATION \
    (::KEST::MESH::SDK::Exception::ExceptionLocation(KEST_SRC, __func__, __LINE__))
