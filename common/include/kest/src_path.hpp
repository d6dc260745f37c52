#pragma once
// KEST_SRC: the current file's path relative to its library's source folder,
// without extension ("global/global_subject", "../include/utils/restore_utils",
// "utils/pipe_wrapper"). The build maps the folder prefix of __FILE__ with
// -fmacro-prefix-map; the extension is cut here at compile time so the result
// is a string literal with static storage, usable as a printf "%s" argument.
#include <cstddef>

namespace kest::detail {

template <std::size_t N>
struct SrcPath {
    char text[N]{};
    consteval SrcPath(const char (&file)[N]) {
        std::size_t end = N - 1;
        for (std::size_t i = N - 1; i > 0; --i) {
            if (file[i - 1] == '/') break;
            if (file[i - 1] == '.') { end = i - 1; break; }
        }
        for (std::size_t i = 0; i < end; ++i) text[i] = file[i];
    }
};

template <SrcPath P>
inline constexpr SrcPath<sizeof(P.text)> kSrcPath = P;

}  // namespace kest::detail

#define KEST_SRC (::kest::detail::kSrcPath<::kest::detail::SrcPath(__FILE__)>.text)
