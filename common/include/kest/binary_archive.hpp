#pragma once
// Headerless binary archive of the values that cross D-Bus in "ay" arguments,
// shared by the Wi-Fi daemon and the mesh kit (header-only, so neither library
// links the other).
//
// The peer on the other side of the bus reads and writes the byte layout of a
// boost binary archive made with the no-header flag on a 32-bit little-endian
// target: 4-byte lengths, counts and item versions, 4-byte enumerations, and a
// 5-byte class preamble (tracking byte 0, class version 0) in front of the
// first value of each class type in one archive. Stock boost archives on a
// 64-bit host write 8-byte sizes, and they trust counts read from the input,
// so this is a codec of our own with the same "ar & field" interface: record
// serialization functions are written once, as for boost, and serve both
// directions. Failures are reported with boost's archive_exception so callers
// see the library's familiar error texts.
//
// Reading never trusts the input: every length and count is checked against
// the bytes that are left before anything is allocated, so hostile input fails
// with an input-stream error instead of exhausting memory.
//
// Class versions: every writer here writes 0. The Wi-Fi daemon's peer reads
// with the archive library's own rule, which refuses a version above the one
// it knows; the mesh daemon may bump a record's version, and the mesh kit reads
// every version the same way (ClassVersions::kIgnore).
//
// Optional values (boost or std) are written as a presence byte and, when
// present, an item version and the value. A fixed array of N elements is
// written as its count N and the elements, with no preamble of its own; a
// reader takes at most N (a larger count fails with array_size_too_short) and
// leaves the elements beyond the count untouched.

#include <boost/archive/archive_exception.hpp>
#include <boost/optional/optional.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace kest::archive {

class BinaryOArchive;
class BinaryIArchive;

// A class preamble whose tracking flag is set: a conforming writer never
// tracks a value, and object ids are not part of this wire format.
class ArchiveTrackingError : public boost::archive::archive_exception {
public:
    ArchiveTrackingError() : archive_exception(other_exception) {}
    const char* what() const noexcept override { return "tracked class in archive: object tracking is not supported"; }
};

// How a reader treats the class version of a preamble.
enum class ClassVersions {
    kRefuseNewer,  // anything but 0 fails with unsupported_class_version
    kIgnore,       // read and ignored
};

namespace archive_detail {

template <class T> struct IsVector : std::false_type {};
template <class T, class A> struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T> struct IsSet : std::false_type {};
template <class T, class C, class A> struct IsSet<std::set<T, C, A>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class K, class V, class C, class A> struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T> struct IsPair : std::false_type {};
template <class K, class V> struct IsPair<std::pair<K, V>> : std::true_type {};
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsOptional<boost::optional<T>> : std::true_type {};

template <class T>
inline constexpr bool kIsNumber = std::is_arithmetic_v<T>;

template <class T> struct IsNumberVector : std::false_type {};
template <class T, class A> struct IsNumberVector<std::vector<T, A>> : std::bool_constant<kIsNumber<T>> {};

// Values written as they are, never with a preamble.
template <class T>
inline constexpr bool kIsPlain = kIsNumber<T> || std::is_enum_v<T> || std::is_same_v<T, std::string>;

// A vector of a built-in number type is its count and the raw elements, with
// neither preamble nor item version; a set of numbers has no preamble but an
// item version like every other container.
// Every other value is of a class type and carries the preamble on its first
// occurrence in an archive, except a vector or set of a built-in number type.
template <class T>
constexpr bool NeedsPreamble() {
    if constexpr (kIsPlain<T> || std::is_array_v<T>) {
        return false;
    } else if constexpr (IsVector<T>::value || IsSet<T>::value) {
        return !kIsNumber<typename T::value_type>;
    } else {
        return true;
    }
}

template <class Ar, class T>
concept MemberSerializable = requires(Ar& ar, T& t) { t.serialize(ar, 0u); };

// Resolves serialize() of a record by argument-dependent lookup, away from the
// archives' own member names.
template <class Ar, class T>
concept FreeSerializable = requires(Ar& ar, T& t) { serialize(ar, t, 0u); };

template <class Ar, class T>
void InvokeSerialize(Ar& ar, T& t) {
    if constexpr (MemberSerializable<Ar, T>) {
        t.serialize(ar, 0u);
    } else if constexpr (FreeSerializable<Ar, T>) {
        serialize(ar, t, 0u);
    } else {
        static_assert(MemberSerializable<Ar, T> || FreeSerializable<Ar, T>,
                      "type has no serialize function for the D-Bus archive");
    }
}

// The class types an archive has met, for the preamble that only the first
// value of each type carries. An archive meets a handful of types, so a short
// list compared by address is cheap, where hashing a type_index hashes the
// type's whole mangled name on every value.
class SeenTypes {
public:
    // True the first time a type is offered.
    bool FirstTime(const std::type_info& type) {
        for (const std::type_info* seen : types_) {
            if (seen == &type) return false;
        }
        // A type can have a second type_info object in another shared
        // library; equality compares the names.
        for (const std::type_info* seen : types_) {
            if (*seen == type) return false;
        }
        types_.push_back(&type);
        return true;
    }

private:
    std::vector<const std::type_info*> types_;
};

// Wire width of a number: bools 1 byte, other numbers their own width.
template <class T>
inline constexpr std::size_t kWireSize = std::is_same_v<T, bool> ? 1 : sizeof(T);

}  // namespace archive_detail

// Writes values into a byte string.
class BinaryOArchive {
public:
    using is_saving = std::true_type;
    using is_loading = std::false_type;

    // The no-header flag of the peer's archive; the only flag value in use.
    static constexpr unsigned int kNoHeader = 1;

    explicit BinaryOArchive(std::string& out) : out_(out) {}
    BinaryOArchive(const BinaryOArchive&) = delete;
    BinaryOArchive& operator=(const BinaryOArchive&) = delete;

    template <class T>
    BinaryOArchive& operator<<(const T& value) {
        Save(value);
        return *this;
    }
    template <class T>
    BinaryOArchive& operator&(const T& value) {
        Save(value);
        return *this;
    }

    // Raw little-endian number of the given width (used for counts).
    void SaveU32(std::uint32_t v) { PutLE(v, 4); }

    template <class T>
    void Save(const T& value) {
        using archive_detail::IsMap;
        using archive_detail::IsPair;
        using archive_detail::IsSet;
        using archive_detail::IsVector;
        if constexpr (std::is_same_v<T, bool>) {
            out_.push_back(value ? '\1' : '\0');
        } else if constexpr (std::is_floating_point_v<T>) {
            static_assert(sizeof(T) == 8, "only binary64 floating point crosses the bus");
            std::uint64_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            PutLE(bits, 8);
        } else if constexpr (std::is_integral_v<T>) {
            PutLE(static_cast<std::uint64_t>(value), sizeof(T));
        } else if constexpr (std::is_enum_v<T>) {
            PutLE(static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value))), 4);
        } else if constexpr (std::is_same_v<T, std::string>) {
            SaveSize(value.size());
            out_.append(value);
        } else if constexpr (std::is_array_v<T>) {
            SaveSize(std::extent_v<T>);
            for (const auto& element : value) Save(element);
        } else {
            if constexpr (archive_detail::NeedsPreamble<T>()) {
                if (seen_.FirstTime(typeid(T))) {
                    out_.push_back('\0');  // tracking: never tracked
                    PutLE(0, 4);           // class version
                }
            }
            if constexpr (archive_detail::IsNumberVector<T>::value) {
                SaveSize(value.size());
                for (const auto element : value) Save(element);
            } else if constexpr (IsVector<T>::value || IsSet<T>::value || IsMap<T>::value) {
                SaveSize(value.size());
                PutLE(0, 4);  // item version
                for (const auto& element : value) Save(element);
            } else if constexpr (IsPair<T>::value) {
                Save(value.first);
                Save(value.second);
            } else if constexpr (archive_detail::IsOptional<T>::value) {
                Save(static_cast<bool>(value));
                if (value) {
                    PutLE(0, 4);  // item version
                    Save(*value);
                }
            } else {
                archive_detail::InvokeSerialize(*this, const_cast<T&>(value));
            }
        }
    }

private:
    void SaveSize(std::size_t n) {
        if (n > std::numeric_limits<std::uint32_t>::max()) {
            throw boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error);
        }
        PutLE(n, 4);
    }
    void PutLE(std::uint64_t v, std::size_t width) {
        char bytes[8];
        for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xff);
        out_.append(bytes, width);
    }

    std::string& out_;
    archive_detail::SeenTypes seen_;
};

// Reads values from a byte view; the bytes must outlive the archive.
class BinaryIArchive {
public:
    using is_saving = std::false_type;
    using is_loading = std::true_type;

    explicit BinaryIArchive(std::string_view in, ClassVersions versions = ClassVersions::kRefuseNewer)
        : in_(in), versions_(versions) {}
    BinaryIArchive(const BinaryIArchive&) = delete;
    BinaryIArchive& operator=(const BinaryIArchive&) = delete;

    template <class T>
    BinaryIArchive& operator>>(T& value) {
        Load(value);
        return *this;
    }
    template <class T>
    BinaryIArchive& operator&(T& value) {
        Load(value);
        return *this;
    }

    std::size_t Remaining() const { return in_.size() - pos_; }

    std::uint32_t LoadU32() { return static_cast<std::uint32_t>(GetLE(4)); }

    // Reads a count or length that promises at least min_bytes_each further
    // bytes per unit; a promise the input cannot keep fails before anything
    // is allocated.
    std::uint32_t LoadCount(std::size_t min_bytes_each) {
        const std::uint32_t n = LoadU32();
        if (min_bytes_each != 0 && n > Remaining() / min_bytes_each) ThrowShort();
        return n;
    }

    template <class T>
    void Load(T& value) {
        using archive_detail::IsMap;
        using archive_detail::IsPair;
        using archive_detail::IsSet;
        using archive_detail::IsVector;
        if constexpr (std::is_same_v<T, bool>) {
            value = GetLE(1) != 0;
        } else if constexpr (std::is_floating_point_v<T>) {
            static_assert(sizeof(T) == 8, "only binary64 floating point crosses the bus");
            const std::uint64_t bits = GetLE(8);
            std::memcpy(&value, &bits, sizeof value);
        } else if constexpr (std::is_integral_v<T>) {
            value = static_cast<T>(GetLE(sizeof(T)));
        } else if constexpr (std::is_enum_v<T>) {
            // No range check; an enumeration narrower than 32 bits keeps the
            // low bits of the value.
            const auto raw = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetLE(4)));
            value = static_cast<T>(static_cast<std::underlying_type_t<T>>(raw));
        } else if constexpr (std::is_same_v<T, std::string>) {
            const std::uint32_t n = LoadCount(1);
            value.assign(in_.data() + pos_, n);
            pos_ += n;
        } else if constexpr (std::is_array_v<T>) {
            // The size check comes first, as in the archive library: a count
            // above the array's size is that error whatever follows it, and
            // the elements are read one by one, so a short input still fails
            // with input_stream_error before anything is written past them.
            const std::uint32_t n = LoadU32();
            if (n > std::extent_v<T>) {
                throw boost::archive::archive_exception(boost::archive::archive_exception::array_size_too_short);
            }
            for (std::uint32_t i = 0; i < n; ++i) Load(value[i]);
        } else {
            if constexpr (archive_detail::NeedsPreamble<T>()) {
                if (seen_.FirstTime(typeid(T))) LoadPreamble();
            }
            if constexpr (IsVector<T>::value) {
                value.clear();
                using Element = typename T::value_type;
                constexpr bool kRaw = archive_detail::kIsNumber<Element>;
                const std::uint32_t n = LoadCount(kRaw ? archive_detail::kWireSize<Element> : 1);
                if constexpr (!kRaw) (void)LoadU32();  // item version
                value.reserve(std::min<std::size_t>(n, kReserveLimit));
                for (std::uint32_t i = 0; i < n; ++i) {
                    typename T::value_type element{};
                    Load(element);
                    value.push_back(std::move(element));
                }
            } else if constexpr (IsSet<T>::value) {
                value.clear();
                const std::uint32_t n = LoadCount(1);
                (void)LoadU32();
                auto hint = value.end();
                for (std::uint32_t i = 0; i < n; ++i) {
                    typename T::value_type element{};
                    Load(element);
                    hint = value.insert(hint, std::move(element));
                }
            } else if constexpr (IsMap<T>::value) {
                value.clear();
                const std::uint32_t n = LoadCount(1);
                (void)LoadU32();
                auto hint = value.end();
                for (std::uint32_t i = 0; i < n; ++i) {
                    // Read as the map's own element type, so that the pair's
                    // preamble is accounted to the same class as on writing.
                    std::pair<typename T::key_type, typename T::mapped_type> element{};
                    LoadPair<typename T::value_type>(element);
                    hint = value.insert(hint, std::move(element));
                }
            } else if constexpr (IsPair<T>::value) {
                Load(value.first);
                Load(value.second);
            } else if constexpr (archive_detail::IsOptional<T>::value) {
                bool present = false;
                Load(present);
                if (!present) {
                    value = T{};
                } else {
                    (void)LoadU32();  // item version
                    typename T::value_type inner{};
                    Load(inner);
                    value = std::move(inner);
                }
            } else {
                archive_detail::InvokeSerialize(*this, value);
            }
        }
    }

    [[noreturn]] static void ThrowShort() {
        throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
    }

private:
    // Growth beyond this is paid for by elements actually read.
    static constexpr std::size_t kReserveLimit = 64;

    template <class PairType, class K, class V>
    void LoadPair(std::pair<K, V>& element) {
        if (seen_.FirstTime(typeid(PairType))) LoadPreamble();
        Load(element.first);
        Load(element.second);
    }

    void LoadPreamble() {
        const std::uint64_t tracking = GetLE(1);
        const std::uint32_t version = LoadU32();
        if (version != 0 && versions_ == ClassVersions::kRefuseNewer) {
            throw boost::archive::archive_exception(boost::archive::archive_exception::unsupported_class_version);
        }
        if (tracking != 0) throw ArchiveTrackingError();
    }

    std::uint64_t GetLE(std::size_t width) {
        if (Remaining() < width) ThrowShort();
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i) {
            v |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[pos_ + i])) << (8 * i);
        }
        pos_ += width;
        return v;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    ClassVersions versions_;
    archive_detail::SeenTypes seen_;
};

// The capacity an archive's byte string starts with.
inline constexpr std::size_t kInitialArchiveCapacity = 1024;

// A value as the bytes of one headerless archive.
template <class T>
std::string ToArchiveBytes(const T& value) {
    std::string bytes;
    // Room for a typical record or short list at once: growing a string
    // from empty copies the archive over and over while it is written.
    bytes.reserve(kInitialArchiveCapacity);
    BinaryOArchive ar(bytes);
    ar << value;
    return bytes;
}

// The value held by one headerless archive; bytes after the value are ignored.
template <class T>
T FromArchiveBytes(std::string_view bytes) {
    T value{};
    BinaryIArchive ar(bytes);
    ar >> value;
    return value;
}

}  // namespace kest::archive
