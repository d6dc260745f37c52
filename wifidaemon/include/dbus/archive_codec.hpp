#pragma once
// Conversions between the Wi-Fi service's values and the "ay" D-Bus values
// that carry them as one headerless binary archive each.

#include <glib.h>

#include <memory>
#include <string>
#include <string_view>

#include "dbus/binary_archive.hpp"
#include "kestdbus/gvariant_builder_free.hpp"

namespace KEST::Wifi::Daemon {

using ArchiveBuilder = std::unique_ptr<GVariantBuilder, kest::dbus::GVariantBuilderFree>;

// A builder of type "ay" holding the bytes, one "y" element each.
ArchiveBuilder BytesToBuilder(std::string_view bytes);

// A method result on its way to the bus: the archive's bytes, handed to GLib
// as one buffer. A builder takes one child value per byte and the reply is
// then serialised child by child, which for a list of networks costs more
// than the rest of the call.
struct ArchiveReply {
    std::string bytes;
};

// A new floating "ay" value that takes over the reply's buffer (no copy).
GVariant* ReplyToVariant(ArchiveReply reply);

// The same bytes as a builder, for callers of the builder form.
ArchiveBuilder ReplyToBuilder(const ArchiveReply& reply);

// The bytes of an "ay" value. Throws std::invalid_argument for a null value
// or one of another type. Does not take or drop a reference.
std::string BytesOfVariant(GVariant* variant);

// Encodes the value; the whole archive is complete before the builder is made.
template <class T>
ArchiveBuilder EncodeArchive(const T& value) {
    const std::string bytes = ToArchiveBytes(value);
    return BytesToBuilder(bytes);
}

// Encodes the value for the reply path: the same bytes as EncodeArchive.
template <class T>
ArchiveReply EncodeReply(const T& value) {
    return ArchiveReply{ToArchiveBytes(value)};
}

// Decodes one value from an "ay" argument; bytes after the value are ignored.
// A short or malformed archive throws boost::archive::archive_exception.
template <class T>
T DecodeArchive(GVariant* variant) {
    const std::string bytes = BytesOfVariant(variant);
    return FromArchiveBytes<T>(bytes);
}

// A bare enumeration value: the first 4 bytes as a little-endian int, with no
// range check; fewer than 4 bytes throw the archive's input-stream error.
int DecodeEnumArchive(GVariant* variant);

}  // namespace KEST::Wifi::Daemon
