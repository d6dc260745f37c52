/*
 * Returns the 1-based number of the first file line that equals the text exactly. It returns 0
 * when no line matches or the file does not exist, and -1 with an error set for bad input or an
 * unreadable file.
 */
#include "kestcore/line_match.h"

#include <string>
#include <vector>

#include "file_text.hpp"
#include "kestcore/error.h"

extern "C" int KLIBCFileMatchLineNo(const char* path, const char* line)
{
    if (path == nullptr || line == nullptr || !kest::core::internal::IsSingleLine(line)) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::vector<std::string> lines;
    mode_t mode = 0;
    kest::core::internal::Owner owner;
    const int read = kest::core::internal::ReadLines(path, lines, mode, owner);
    if (read < 0) {
        KLIBCErrSet(KLIBC_ERR_IO);
        return -1;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == line) return static_cast<int>(i + 1);
    }
    return 0;
}
