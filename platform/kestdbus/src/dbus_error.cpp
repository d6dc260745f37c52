#include "kestdbus/dbus_error.hpp"

namespace kest::dbus {

// Out of line so that the class's vtable and type information live in this
// library only, and a DbusError thrown in one shared object is caught as the
// same type in every other.
DbusError::~DbusError() = default;

}  // namespace kest::dbus
