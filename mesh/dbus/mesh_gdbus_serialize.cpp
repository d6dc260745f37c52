#include "kestmesh/dbus/mesh_gdbus_serialize.hpp"

#include "kestmesh/exception/mesh_exception.hpp"

namespace KEST::MESH::SDK::Dbus {

GVariantWrapper::GVariantWrapper(GVariant* value)
{
    if (value == nullptr) {
        throw Exception::InvalidArgumentException(KEST_MESH_LOCATION, "Null pointer passed as argument");
    }
    value_ = g_variant_ref_sink(value);
}

GVariantWrapper::~GVariantWrapper()
{
    if (value_ != nullptr) {
        g_variant_unref(value_);
    }
}

GVariant** GVariantWrapper::LateInitWithRaw()
{
    if (value_ != nullptr) {
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Variant has already been init");
    }
    return &value_;
}

GVariant* GVariantWrapper::GetGVariant() const
{
    if (value_ == nullptr) {
        throw Exception::RuntimeException(KEST_MESH_LOCATION, "Variant has not been set yet");
    }
    return value_;
}

GVariantBuilderWrapper::GVariantBuilderWrapper(const std::string& type)
{
    // g_variant_builder_new aborts on a malformed type string; check first.
    if (g_variant_type_string_is_valid(type.c_str())) {
        builder_ = g_variant_builder_new(G_VARIANT_TYPE(type.c_str()));
    }
    if (builder_ == nullptr) {
        throw Exception::InvalidArgumentException(KEST_MESH_LOCATION,
                                                  "Fail to generate builder using type string [" + type + "]");
    }
}

GVariantBuilderWrapper::~GVariantBuilderWrapper()
{
    g_variant_builder_unref(builder_);
}

GVariantWrapper GVariantBuilderWrapper::GenGVariant()
{
    return GVariantWrapper(GenGVariantImpl());
}

GVariantAYBuilderWrapper::GVariantAYBuilderWrapper() : GVariantBuilderWrapper("ay") {}

void GVariantAYBuilderWrapper::Add(unsigned char byte)
{
    g_variant_builder_add(builder_, "y", byte);
}

GVariant* GVariantAYBuilderWrapper::GenGVariantImpl()
{
    return g_variant_new("ay", builder_);
}

GVariantAYUnwrapper::GVariantAYUnwrapper(const GVariantWrapper& value)
{
    GVariant* variant = value.GetGVariant();
    // g_variant_get with "ay" on another type is a programming error in GLib
    // (a critical and no iterator); an outside value may be anything.
    if (g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING)) {
        g_variant_get(variant, "ay", &iter_);
    }
    if (iter_ == nullptr) {
        throw Exception::InvalidArgumentException(KEST_MESH_LOCATION,
                                                  "Fail to generate unwrapper using type string [ay]");
    }
}

GVariantAYUnwrapper::~GVariantAYUnwrapper()
{
    g_variant_iter_free(iter_);
}

std::stringstream GVariantAYUnwrapper::Unwrap()
{
    std::string bytes;
    // GLib complains when an iterator that has reported its end is asked
    // again; a spent one gives nothing.
    if (!spent_) {
        bytes.reserve(g_variant_iter_n_children(iter_));
        guchar byte = 0;
        while (g_variant_iter_loop(iter_, "y", &byte)) {
            bytes.push_back(static_cast<char>(byte));
        }
        spent_ = true;
    }
    return std::stringstream(std::move(bytes));
}

}  // namespace KEST::MESH::SDK::Dbus

namespace KEST::MESH::SDK::Dbus {

GVariantWrapper BytesToGVariant(std::string bytes)
{
    // The whole payload in one call, copied inside GLib: the value travels
    // to GDBus's worker thread and is freed there, so its memory must be
    // GLib's own rather than a C++ string released from that thread.
    return GVariantWrapper(g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), sizeof(guchar)));
}

std::string_view BytesOfGVariant(const GVariantWrapper& payload)
{
    GVariant* variant = payload.GetGVariant();
    if (!g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING)) {
        throw Exception::InvalidArgumentException(KEST_MESH_LOCATION,
                                                  "Fail to generate unwrapper using type string [ay]");
    }
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(variant, &size, sizeof(guchar));
    return size == 0 ? std::string_view() : std::string_view(static_cast<const char*>(data), size);
}

}  // namespace KEST::MESH::SDK::Dbus
