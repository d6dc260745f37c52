#pragma once
// The one description of a record's fields, walked by every form it has: the
// JSON writer and reader (utils/json_serializer.hpp) and the D-Bus archive
// (records/record_serialization.hpp).
//
// Each record header describes its record right below it:
//
//     constexpr auto Describe(RecordTag<Security>) {
//         using R = Security;
//         return RecordFields("security", kFormJson | kFormArchive,
//                             Row("mode", &R::mode),
//                             Row("password", &R::password), ...);
//     }
//
// The rows stand in archive order: the archive writes exactly these members,
// in this order, and D-Bus clients read those bytes, so rows are never
// reordered. A row's key is the member's JSON key (the member's own name,
// except where a row says otherwise). Where one form really differs from the
// other, the row says so with a flag, once, and both codecs follow it.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace KEST::Wifi {

// Selects a record's description by argument-dependent lookup, so each
// description sits in its record's own namespace.
template <class T>
struct RecordTag {};

// Which forms a record has.
enum RecordForm : unsigned {
    kFormArchive = 1u << 0,  // crosses D-Bus
    kFormJson = 1u << 1,     // stored in a file, or reported as JSON
};

// How a single row departs from the plain form.
enum FieldFlag : unsigned {
    kNoFlag = 0,
    kNotInJson = 1u << 0,      // archived, never written to or read from JSON
    kNotArchived = 1u << 1,    // in JSON only; the archive skips it
    kReadFirst = 1u << 2,      // the JSON reader takes it before the other rows
    kMissingIsTrue = 1u << 3,  // a JSON file without the key reads as true (files older than the key)
    kJsonUnsigned = 1u << 4,   // a 16-bit number written as a JSON unsigned int, not a signed one
};

// A member of the record itself. The flags are part of the row's type, so
// a codec leaves out at compile time what a row keeps from its form.
template <class R, class M, unsigned Flags>
struct FieldRow {
    using Record = R;
    using Member = M;
    static constexpr unsigned flags = Flags;
    const char* key;
    M R::*member;

    constexpr M& Of(R& record) const { return record.*member; }
    constexpr const M& Of(const R& record) const { return record.*member; }
};

// A member of a nested record written flat in the outer record's JSON object
// under a key of its own (the nested record itself is then archived whole
// and marked kNotInJson).
template <class R, class N, class M, unsigned Flags>
struct NestedFieldRow {
    using Record = R;
    using Member = M;
    static constexpr unsigned flags = Flags | kNotArchived;
    const char* key;
    N R::*outer;
    M N::*member;

    constexpr M& Of(R& record) const { return (record.*outer).*member; }
    constexpr const M& Of(const R& record) const { return (record.*outer).*member; }
};

template <unsigned Flags = kNoFlag, class R, class M>
constexpr FieldRow<R, M, Flags> Row(const char* key, M R::*member) {
    return {key, member};
}

template <unsigned Flags = kNoFlag, class R, class N, class M>
constexpr NestedFieldRow<R, N, M, Flags> FlatRow(const char* key, N R::*outer, M N::*member) {
    return {key, outer, member};
}

// The flags of a row, usable in `if constexpr`.
template <class Row>
inline constexpr unsigned kRowFlags = std::decay_t<Row>::flags;

// `name` appears in failure texts ("Failed to deserialize to <name>.").
template <class... Rows>
struct RecordDescription {
    const char* name;
    unsigned forms;
    std::tuple<Rows...> rows;
};

template <class... Rows>
constexpr RecordDescription<Rows...> RecordFields(const char* name, unsigned forms, Rows... rows) {
    return {name, forms, std::tuple<Rows...>(rows...)};
}

template <class T>
concept DescribedRecord = requires { Describe(RecordTag<T>{}); };

namespace record_fields_detail {

// Stands for any member in aggregate initialisation, the record itself
// excepted (that would be a copy, not a member).
template <class R>
struct AnyMember {
    template <class M>
        requires(!std::is_same_v<std::remove_cvref_t<M>, R>)
    operator M() const;
};

// How many members the aggregate R has: the most initialisers it takes.
template <class R, std::size_t... I>
constexpr std::size_t MemberCount(std::index_sequence<I...>) {
    if constexpr (requires { R{(static_cast<void>(I), AnyMember<R>{})..., AnyMember<R>{}}; }) {
        return MemberCount<R>(std::make_index_sequence<sizeof...(I) + 1>{});
    } else {
        return sizeof...(I);
    }
}

template <class Row>
inline constexpr bool kIsOwnMember = false;

template <class R, class M, unsigned Flags>
inline constexpr bool kIsOwnMember<FieldRow<R, M, Flags>> = true;

template <class... Rows>
constexpr std::size_t OwnMemberRows(const RecordDescription<Rows...>&) {
    return (std::size_t{0} + ... + (kIsOwnMember<Rows> ? 1 : 0));
}

}  // namespace record_fields_detail

// A member added to a record without a row of its own would be left out of
// every form without a word: the description must name each member once.
template <class T>
    requires DescribedRecord<T>
constexpr auto DescriptionOf() {
    constexpr auto description = Describe(RecordTag<T>{});
    static_assert(record_fields_detail::OwnMemberRows(description) ==
                      record_fields_detail::MemberCount<T>(std::index_sequence<>{}),
                  "every member of the record needs a row in its description");
    return description;
}

template <class T>
constexpr bool HasForm(unsigned form) {
    if constexpr (DescribedRecord<T>) {
        return (DescriptionOf<T>().forms & form) != 0;
    } else {
        return false;
    }
}

// Calls visit(row) for every row, in archive order.
template <class Description, class Visit>
constexpr void ForEachRow(const Description& description, Visit&& visit) {
    std::apply([&](const auto&... row) { (visit(row), ...); }, description.rows);
}

}  // namespace KEST::Wifi
