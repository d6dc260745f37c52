/*
 * Builds the messages of both exception types with the throw site in front, as in
 * "main.cpp:Run:42: message"; what() returns that text.
 */
#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK::Exception {

ExceptionLocation::ExceptionLocation(const std::string& file, const std::string& function, int line)
    : file(file), function(function), line(line)
{
}

std::string ExceptionLocation::ToString() const
{
    return file + ":" + function + ":" + std::to_string(line);
}

RuntimeException::RuntimeException(const ExceptionLocation& location, const std::string& message)
    : std::runtime_error(location.ToString() + ": " + message)
{
}

LogicException::LogicException(const ExceptionLocation& location, const std::string& message)
    : std::logic_error(location.ToString() + ": " + message)
{
}

}  // namespace KEST::MESH::SDK::Exception
