#include "dbus/archive_codec.hpp"

#include <stdexcept>
#include <utility>

namespace KEST::Wifi::Daemon {

namespace {

// One shared value per byte: an "ay" builder takes its elements one value
// each, and making a fresh value per byte (after parsing a format string)
// cost most of a reply's time. The values are made once, never freed, and
// only ever referenced, which GVariant does atomically.
GVariant* const* ByteValues() {
    static GVariant* const* values = [] {
        static GVariant* table[256];
        for (int i = 0; i < 256; ++i) table[i] = g_variant_ref_sink(g_variant_new_byte(static_cast<guchar>(i)));
        return table;
    }();
    return values;
}

}  // namespace

ArchiveBuilder BytesToBuilder(std::string_view bytes) {
    GVariant* const* values = ByteValues();
    ArchiveBuilder builder(g_variant_builder_new(G_VARIANT_TYPE_BYTESTRING));
    for (char byte : bytes) g_variant_builder_add_value(builder.get(), values[static_cast<guchar>(byte)]);
    return builder;
}

GVariant* ReplyToVariant(ArchiveReply reply) {
    // The whole buffer in one call, copied inside GLib: the reply is sent
    // and freed by GDBus's worker thread, so its memory must be GLib's own,
    // not a C++ string whose release would pass through GLib's reference
    // count between two threads.
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, reply.bytes.data(), reply.bytes.size(), sizeof(guchar));
}

ArchiveBuilder ReplyToBuilder(const ArchiveReply& reply) { return BytesToBuilder(reply.bytes); }

std::string BytesOfVariant(GVariant* variant) {
    if (variant == nullptr) throw std::invalid_argument("missing \"ay\" argument");
    if (!g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING)) {
        throw std::invalid_argument(std::string("argument of type \"") + g_variant_get_type_string(variant) +
                                    "\" where \"ay\" was expected");
    }
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(variant, &size, sizeof(guchar));
    if (size == 0) return {};
    return std::string(static_cast<const char*>(data), size);
}

int DecodeEnumArchive(GVariant* variant) {
    const std::string bytes = BytesOfVariant(variant);
    BinaryIArchive ar(bytes);
    return static_cast<int>(ar.LoadU32());
}

}  // namespace KEST::Wifi::Daemon
