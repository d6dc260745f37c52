/*
 * Reads and edits sectioned files of "[NAME]" headers followed by key=value lines. Each call works
 * on the whole file as a line list from ReadLines and writes it back with WriteLines, which keeps
 * the mode and owner. FindSection finds the first header with a name, SectionEnd finds the next
 * header after it, and KeyValueOf picks out the key lines in between. Errors are reported through
 * KLIBCErrSet as well as a -1 result.
 */
#include "kestcore/section.h"

#include <optional>
#include <string>
#include <vector>

#include "file_text.hpp"
#include "kest/text_check.hpp"
#include "kestcore/error.h"

namespace {

using kest::core::internal::IsValidKey;
using kest::core::internal::MakeLine;
using kest::core::internal::Owner;
using kest::core::internal::ReadLines;
using kest::core::internal::WriteLines;

bool IsValidSection(const char* name)
{
    if (name == nullptr || name[0] == '\0') return false;
    for (const char* p = name; *p != '\0'; ++p) {
        // Brackets and line breaks are refused because they would break the "[NAME]" header
        // written for a new section.
        if (*p == '[' || *p == ']' || *p == '\n' || *p == '\r') return false;
    }
    return true;
}

std::string Trim(const std::string& text)
{
    // Trims spaces, tabs and carriage returns, so CRLF lines compare equal to LF ones.
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) return {};
    const std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

// The section name of a "[NAME]" line (blanks around it allowed), or nothing.
std::optional<std::string> SectionOf(const std::string& line)
{
    const std::string t = Trim(line);
    // Only the outer brackets are removed: "[ a ]" gives " a ", which does not match section a.
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
    return t.substr(1, t.size() - 2);
}

// Key and value of a "key=value" line inside a section.
bool KeyValueOf(const std::string& line, std::string& key, std::string& value)
{
    const std::size_t start = line.find_first_not_of(" \t");
    // Comments and headers are not key lines. The value is trimmed, but any quotes around it are
    // kept.
    if (start == std::string::npos || line[start] == '#' || line[start] == '[') return false;
    const std::size_t eq = line.find('=', start);
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(start, eq - start));
    value = Trim(line.substr(eq + 1));
    // A line such as "=x" has an empty key and is skipped.
    return !key.empty();
}

// The index of the section's line, or -1.
long FindSection(const std::vector<std::string>& lines, const std::string& section)
{
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::optional<std::string> name = SectionOf(lines[i]);
        // The first header with the name wins; later headers with the same name are not searched.
        if (name && *name == section) return static_cast<long>(i);
    }
    return -1;
}

// One past the section's last line: the next section line or the end.
std::size_t SectionEnd(const std::vector<std::string>& lines, std::size_t header)
{
    std::size_t i = header + 1;
    while (i < lines.size() && !SectionOf(lines[i])) ++i;
    return i;
}

}  // namespace

extern "C" int KLIBCFileGetSection(const char* path, const char* section, PKLIBCSZHASH hash)
{
    if (path == nullptr || hash == nullptr || !IsValidSection(section)) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::vector<std::string> lines;
    mode_t mode = 0;
    Owner owner;
    const int read = ReadLines(path, lines, mode, owner);
    if (read <= 0) {
        // A missing file gives KLIBC_ERR_NOT_FOUND and an unreadable one gives KLIBC_ERR_IO.
        KLIBCErrSet(read == 0 ? KLIBC_ERR_NOT_FOUND : KLIBC_ERR_IO);
        return -1;
    }
    const long header = FindSection(lines, section);
    // A file without the section returns 0 and leaves hash unchanged.
    if (header < 0) return 0;
    const std::size_t end = SectionEnd(lines, static_cast<std::size_t>(header));
    for (std::size_t i = static_cast<std::size_t>(header) + 1; i < end; ++i) {
        std::string key;
        std::string value;
        if (!KeyValueOf(lines[i], key, value)) continue;
        // Keys already in the hash, from the caller or from an earlier line, are kept, so the
        // first line of a repeated key wins.
        if (KLIBCSzHashGetValue(hash, key.c_str()) != nullptr) continue;
        if (KLIBCSzHashSetValue(&hash, key.c_str(), value.c_str()) != 0) {
            KLIBCErrSet(KLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
    }
    return 1;
}

extern "C" int KLIBCFileEnumSection(const char* path, PKLIBCSZLIST* pList)
{
    if (path == nullptr || pList == nullptr || *pList == nullptr) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::vector<std::string> lines;
    mode_t mode = 0;
    Owner owner;
    const int read = ReadLines(path, lines, mode, owner);
    if (read <= 0) {
        KLIBCErrSet(read == 0 ? KLIBC_ERR_NOT_FOUND : KLIBC_ERR_IO);
        return -1;
    }
    // *pList must already point to a list. Each header name is pushed in file order, repeated
    // names included, and the number pushed is returned.
    int count = 0;
    for (const std::string& line : lines) {
        const std::optional<std::string> name = SectionOf(line);
        if (!name) continue;
        if (KLIBCSzListPush(pList, name->c_str()) != 0) {
            KLIBCErrSet(KLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        ++count;
    }
    return count;
}

extern "C" int KLIBCFileSetSectionValue(const char* path, const char* section, const char* key, const char* value,
                                        const char* format)
{
    if (path == nullptr || key == nullptr || value == nullptr || !IsValidSection(section) || !IsValidKey(key)) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::optional<std::string> made = MakeLine(format != nullptr ? format : "%s=%s\n", key, value);
    const std::string val(value);
    if (!made || kest::text::BreaksLine(val)) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // The line is kept without its newline because WriteLines ends each line with one.
    const std::string line = made->substr(0, made->size() - 1);

    std::vector<std::string> lines;
    // 0644 is the mode of a new file, since ReadLines leaves mode and owner untouched when the
    // file does not exist.
    mode_t mode = 0644;
    Owner owner;
    if (ReadLines(path, lines, mode, owner) < 0) {
        KLIBCErrSet(KLIBC_ERR_IO);
        return -1;
    }
    const long header = FindSection(lines, section);
    if (header < 0) {
        // A missing section is appended at the end, after a blank separator line unless the file
        // already ends with a blank one.
        if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(line);
    } else {
        const std::size_t first = static_cast<std::size_t>(header) + 1;
        const std::size_t end = SectionEnd(lines, static_cast<std::size_t>(header));
        // A new key goes right after the section's last key line, so trailing blank or comment
        // lines stay before the next header. Example: [s], a=1, blank, [t] plus b=2 gives [s],
        // a=1, b=2, blank, [t].
        std::size_t insertAt = first;
        bool replaced = false;
        for (std::size_t i = first; i < end; ++i) {
            std::string k;
            std::string v;
            if (!KeyValueOf(lines[i], k, v)) continue;
            // Only the first line with the key is replaced; the search stops there.
            if (k == key) {
                lines[i] = line;
                replaced = true;
                break;
            }
            insertAt = i + 1;
        }
        if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
    }
    if (!WriteLines(path, lines, mode, owner)) {
        KLIBCErrSet(KLIBC_ERR_IO);
        return -1;
    }
    return 0;
}
