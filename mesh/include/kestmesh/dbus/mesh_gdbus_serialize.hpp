#pragma once
// Values in D-Bus byte arrays: owners of the GVariant references and builders
// that carry them, and the conversions between a value and an "ay" holding
// its headerless binary archive (the 32-bit layout of the mesh daemon, on
// every host).

#include <glib.h>

#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "kest/binary_archive.hpp"

namespace KEST::MESH::SDK::Dbus {

// Owns at most one GVariant reference; set once, released on destruction.
class GVariantWrapper {
public:
    GVariantWrapper() = default;
    // Adopts the value with g_variant_ref_sink: a floating reference is taken
    // over, a normal one gains a reference. Null throws
    // Exception::InvalidArgumentException.
    explicit GVariantWrapper(GVariant* value);
    ~GVariantWrapper();
    GVariantWrapper(const GVariantWrapper&) = delete;
    GVariantWrapper& operator=(const GVariantWrapper&) = delete;

    // The slot a generated call stores its out-argument in; the wrapper then
    // owns that (full) reference. Throws Exception::RuntimeException when the
    // wrapper holds a value already.
    GVariant** LateInitWithRaw();
    // The held value, borrowed. Throws Exception::RuntimeException when empty.
    GVariant* GetGVariant() const;

private:
    GVariant* value_ = nullptr;
};

// Owns one heap GVariantBuilder.
class GVariantBuilderWrapper {
public:
    // Throws Exception::InvalidArgumentException for a type string GLib
    // does not take.
    explicit GVariantBuilderWrapper(const std::string& type);
    virtual ~GVariantBuilderWrapper();
    GVariantBuilderWrapper(const GVariantBuilderWrapper&) = delete;
    GVariantBuilderWrapper& operator=(const GVariantBuilderWrapper&) = delete;

    // Ends the builder and holds its value. Call once; add nothing after.
    GVariantWrapper GenGVariant();

protected:
    // Ends the builder; a new floating value.
    virtual GVariant* GenGVariantImpl() = 0;
    GVariantBuilder* builder_ = nullptr;
};

class GVariantAYBuilderWrapper : public GVariantBuilderWrapper {
public:
    GVariantAYBuilderWrapper();
    void Add(unsigned char byte);

protected:
    GVariant* GenGVariantImpl() override;
};

// Reads the bytes of an "ay".
class GVariantAYUnwrapper {
public:
    // Throws Exception::InvalidArgumentException for a value that is no byte
    // array (and the wrapper's exception for an empty wrapper).
    explicit GVariantAYUnwrapper(const GVariantWrapper& value);
    ~GVariantAYUnwrapper();
    GVariantAYUnwrapper(const GVariantAYUnwrapper&) = delete;
    GVariantAYUnwrapper& operator=(const GVariantAYUnwrapper&) = delete;

    // Every remaining byte; a second call gives an empty stream.
    std::stringstream Unwrap();

private:
    GVariantIter* iter_ = nullptr;
    bool spent_ = false;
};

// An "ay" holding the bytes, handed to GLib whole: one value that owns the
// string's buffer, where a builder would take and later serialise one child
// value per byte.
GVariantWrapper BytesToGVariant(std::string bytes);

// The bytes of an "ay", borrowed from the held value: valid while the wrapper
// holds it. Throws Exception::InvalidArgumentException for a value that is no
// byte array, as GVariantAYUnwrapper does.
std::string_view BytesOfGVariant(const GVariantWrapper& payload);

// The value as an "ay" of its archive bytes.
template <class T>
GVariantWrapper ObjectToGVariant(const T& value)
{
    std::string bytes;
    kest::archive::BinaryOArchive archive(bytes);
    archive << value;
    return BytesToGVariant(std::move(bytes));
}

// The value held by an "ay"; bytes after it are ignored. A payload that ends
// early, or promises more elements or bytes than it holds, throws
// boost::archive::archive_exception (input_stream_error) before anything of
// that size is allocated. The class version in a preamble is read and ignored:
// the mesh daemon may bump a record's version without changing its layout.
template <class T>
T GVariantToObject(const GVariantWrapper& payload)
{
    T value{};
    const std::string_view bytes = BytesOfGVariant(payload);
    kest::archive::BinaryIArchive archive(bytes, kest::archive::ClassVersions::kIgnore);
    archive >> value;
    return value;
}

}  // namespace KEST::MESH::SDK::Dbus
