#include "kestmesh/dbus/gdbus_common.hpp"

#include <mutex>
#include <set>

#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK::Dbus {

ErrorEntryContainer::ErrorEntryContainer(const ErrorEntryContainer& other)
{
    for (const auto& entry : other.entries_) {
        InsertEntry(entry.error_code, entry.dbus_error_name);
    }
}

ErrorEntryContainer& ErrorEntryContainer::operator=(const ErrorEntryContainer& other)
{
    if (this != &other) {
        ErrorEntryContainer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void ErrorEntryContainer::InsertEntry(int code, const std::string& name)
{
    if (!g_dbus_is_name(name.c_str())) {
        throw Exception::LogicException(KEST_MESH_LOCATION,
                                        "Error name [" + name + "] is not a valid dbus error name");
    }
    names_.push_back(name);
    try {
        entries_.push_back(GDBusErrorEntry{code, names_.back().c_str()});
    } catch (...) {
        names_.pop_back();
        throw;
    }
}

const GDBusErrorEntry* ErrorEntryContainer::GetErrorEntryPointer() const
{
    return entries_.data();
}

const std::vector<GDBusErrorEntry>& ErrorEntryContainer::GetErrorEntryConstReference() const
{
    return entries_;
}

unsigned int ErrorEntryContainer::GetErrorEntrySize() const
{
    return static_cast<unsigned int>(entries_.size());
}

GQuark GDBusCommon::InitGDBusQuark(const std::string& domain, const ErrorEntryContainer& entries)
{
    // One registration per domain, even when clients are made on several
    // threads at once.
    static std::mutex registration;
    // Whether a domain was registered is kept here, not read from the quark
    // table: any part of the process may have interned the same text (an
    // object path) without registering a single error name.
    static std::set<std::string> registered;
    const std::lock_guard<std::mutex> lock(registration);

    const GQuark quark = g_quark_from_string(domain.c_str());
    if (!registered.insert(domain).second) {
        return quark;
    }
    for (const auto& entry : entries.GetErrorEntryConstReference()) {
        if (!g_dbus_error_register_error(quark, entry.error_code, entry.dbus_error_name)) {
            throw Exception::RuntimeException(
                Exception::ExceptionLocation(KEST_SRC, "register_error_domain", __LINE__),
                std::string("Fail to register error entry [") + entry.dbus_error_name + "] for domain [" + domain +
                    "]");
        }
    }
    return quark;
}

}  // namespace KEST::MESH::SDK::Dbus
