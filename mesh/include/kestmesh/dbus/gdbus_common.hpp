#pragma once
// Registration of a GLib error domain whose codes travel over D-Bus as named
// errors: GIO then turns a reply error of a registered name into an error of
// the domain with its code, and back.

#include <gio/gio.h>

#include <list>
#include <string>
#include <vector>

namespace KEST::MESH::SDK::Dbus {

// (code, D-Bus error name) pairs in insertion order, in the array form GLib
// takes. The container owns the name texts; each entry points at the
// container's own copy, which stays in place while entries are added and for
// the container's whole life (a copy gets copies of its own).
class ErrorEntryContainer {
public:
    ErrorEntryContainer() = default;
    ErrorEntryContainer(const ErrorEntryContainer& other);
    ErrorEntryContainer& operator=(const ErrorEntryContainer& other);
    ErrorEntryContainer(ErrorEntryContainer&& other) noexcept = default;
    ErrorEntryContainer& operator=(ErrorEntryContainer&& other) noexcept = default;

    // Appends (code, name). A name that is no valid D-Bus name
    // (g_dbus_is_name) throws Exception::LogicException and changes nothing.
    void InsertEntry(int code, const std::string& name);

    const GDBusErrorEntry* GetErrorEntryPointer() const;
    const std::vector<GDBusErrorEntry>& GetErrorEntryConstReference() const;
    unsigned int GetErrorEntrySize() const;

private:
    std::vector<GDBusErrorEntry> entries_;
    std::list<std::string> names_;  // list nodes never move
};

class GDBusCommon {
public:
    // The quark of the error domain `domain`. The first call for a domain name
    // in the process registers the entries with GIO; later calls return the
    // same quark and register nothing, whatever entries they bring. A refused
    // registration (a code or name registered already) throws
    // Exception::RuntimeException; what was registered before it stays.
    static GQuark InitGDBusQuark(const std::string& domain, const ErrorEntryContainer& entries);
};

}  // namespace KEST::MESH::SDK::Dbus
