/*
 * Looks up a key in the unsectioned top of a key=value file. FindValue scans lines up to the first
 * section header and returns the first matching entry, with blanks and one pair of surrounding
 * quotes removed. The two exported calls turn its three outcomes into C return codes.
 */
#include "kestcore/key_value_read.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace {

enum class Lookup { kFound, kAbsent, kError };

Lookup FindValue(const char* path, const char* key, std::string& value) {
    if (path == nullptr || key == nullptr || key[0] == '\0') return Lookup::kError;
    std::ifstream in(path, std::ios::binary);
    // A missing or unopenable file is an error, not an absent key.
    if (!in) return Lookup::kError;
    const std::string wanted(key);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        if (line[start] == '#') continue;
        // Only keys above the first "[" line are searched, so keys inside sections are never
        // found.
        if (line[start] == '[') break;
        const std::size_t eq = line.find('=', start);
        if (eq == std::string::npos) continue;
        std::string name = line.substr(start, eq - start);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        if (name != wanted) continue;
        std::string v = line.substr(eq + 1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
        const std::size_t vs = v.find_first_not_of(" \t");
        v = vs == std::string::npos ? std::string() : v.substr(vs);
        // Example: the line   NAME = "a b"   yields a b.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        value = v;
        return Lookup::kFound;
    }
    if (in.bad()) return Lookup::kError;
    return Lookup::kAbsent;
}

}  // namespace

extern "C" int KLIBCFileGetKeyValue(const char* path, const char* key, char* buf, int size, int /*flags*/) {
    if (buf == nullptr || size < 1) return -1;
    buf[0] = '\0';
    std::string value;
    switch (FindValue(path, key, value)) {
        case Lookup::kError:
            return -1;
        case Lookup::kAbsent:
            // An absent key leaves buf empty and returns 0, the same result as a key whose value
            // is empty.
            return 0;
        case Lookup::kFound:
            break;
    }
    // The buffer must hold the value and its terminator: a 3-character value needs size 4 or more.
    // flags is ignored.
    if (value.size() + 1 > static_cast<std::size_t>(size)) return -1;
    std::memcpy(buf, value.c_str(), value.size() + 1);
    return static_cast<int>(value.size());
}

extern "C" int KLIBCFileCheckKeyValue(const char* path, const char* key, const char* value) {
    if (value == nullptr) return -1;
    std::string found;
    switch (FindValue(path, key, found)) {
        case Lookup::kError:
            return -1;
        case Lookup::kAbsent:
            return 0;
        case Lookup::kFound:
            break;
    }
    // Compares exactly after trimming and unquoting. An absent key counts as a mismatch (0); only
    // a read error gives -1.
    return found == value ? 1 : 0;
}
