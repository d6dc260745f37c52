#pragma once
// Deleter for GVariantBuilder objects owned through std::unique_ptr.

namespace kest::dbus {

struct GVariantBuilderFree {
    // Frees a GVariantBuilder made with g_variant_builder_new; null is ignored.
    void operator()(void* builder) const noexcept;
};

}  // namespace kest::dbus
