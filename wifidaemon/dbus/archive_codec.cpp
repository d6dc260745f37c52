#include "dbus/archive_codec.hpp"

#include <stdexcept>

namespace KEST::Wifi::Daemon {

ArchiveBuilder BytesToBuilder(std::string_view bytes) {
    ArchiveBuilder builder(g_variant_builder_new(G_VARIANT_TYPE_BYTESTRING));
    for (char byte : bytes) g_variant_builder_add(builder.get(), "y", static_cast<guchar>(byte));
    return builder;
}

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
