/*
 * Offers read-only section lookups by streaming the file once through Walk. Walk trims each line,
 * skips blanks and '#' comments, and hands section names and key/value pairs to two callbacks. A
 * callback that returns false stops the walk early, and that does not count as a failure. Both
 * exported calls report failure only as -1 and set no KLIBC error.
 */
#include "kestcore/section_read.h"

#include <fstream>
#include <optional>
#include <string>

namespace {

std::string Trim(const std::string& text)
{
    const std::size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

// The name of a "[name]" line, or nothing for any other line.
std::optional<std::string> SectionName(const std::string& line)
{
    // Gets an already trimmed line. Blanks inside the brackets are trimmed too, so "[ a ]" names
    // section a.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') {
        return std::nullopt;
    }
    return Trim(line.substr(1, line.size() - 2));
}

// Walks the file and calls `onSection(name)` for each section line and
// `onKey(key, value)` for each key line; false when the file cannot be read.
template <typename OnSection, typename OnKey>
bool Walk(const char* path, OnSection onSection, OnKey onKey)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string line = Trim(raw);
        // Because the whole line is trimmed first, indented headers and comments are recognised.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (const auto name = SectionName(line)) {
            if (!onSection(*name)) {
                break;
            }
            continue;
        }
        // The key is everything before the first '='; lines without '=' are skipped.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        // One pair of surrounding double quotes is removed: "x" gives x.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (!key.empty() && !onKey(key, value)) {
            break;
        }
    }
    // Stopping early through a callback still counts as success; only a stream error fails.
    return !in.bad();
}

}  // namespace

extern "C" int KLIBCFileEnumSection(const char* path, PKLIBCSZLIST* pList)
{
    if (path == nullptr || pList == nullptr || *pList == nullptr) {
        return -1;
    }
    int count = 0;
    bool failed = false;
    const bool read = Walk(
        path,
        [&](const std::string& name) {
            if (KLIBCSzListPush(pList, name.c_str()) != 0) {
                failed = true;
                return false;
            }
            ++count;
            return true;
        },
        [](const std::string&, const std::string&) { return true; });
    return read && !failed ? count : -1;
}

extern "C" int KLIBCFileGetSection(const char* path, const char* section, PKLIBCSZHASH hash)
{
    if (path == nullptr || section == nullptr || hash == nullptr) {
        return -1;
    }
    // The state is kBefore until the first header named section, kInside for that section's keys,
    // and kDone at the next header, which ends the walk.
    enum class State { kBefore, kInside, kDone } state = State::kBefore;
    bool failed = false;
    const bool read = Walk(
        path,
        [&](const std::string& name) {
            if (state == State::kInside) {
                state = State::kDone;
                return false;
            }
            if (name == section) {
                state = State::kInside;
            }
            return true;
        },
        [&](const std::string& key, const std::string& value) {
            // Keys before the section are ignored. A failed insert stops the walk and makes the
            // call return -1.
            if (state == State::kInside && KLIBCSzHashSetValue(&hash, key.c_str(), value.c_str()) != 0) {
                failed = true;
                return false;
            }
            return true;
        });
    if (!read || failed) {
        return -1;
    }
    // Returns 0 when the section never appeared, and 1 when it did, even with no keys.
    return state == State::kBefore ? 0 : 1;
}
