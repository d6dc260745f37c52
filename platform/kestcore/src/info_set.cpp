/*
 * Writes one key into the info file in the form KEY="value". Keys are limited to letters, digits,
 * '_', '-' and '.', and values may hold no newline, carriage return or double quote, so the quoted
 * form stays one readable line.
 */
#include "kestcore/info_set.h"

#include <cctype>

#include "kestcore/error.h"
#include "kestcore/key_value_write.h"

namespace {

bool IsKey(const char* key)
{
    if (*key == '\0') return false;
    for (const char* p = key; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
    }
    return true;
}

bool IsValue(const char* value)
{
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p == '\n' || *p == '\r' || *p == '"') return false;
    }
    return true;
}

}  // namespace

extern "C" int KLIBCINFOSetKeyValue(const char* key, const char* value)
{
    if (key == nullptr || value == nullptr || !IsKey(key) || !IsValue(value)) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    // Example: key VERSION with value 1.2 becomes the line VERSION="1.2". Any write failure is
    // reported as KLIBC_ERR_IO.
    if (KLIBCFileSetKeyValue(KLIBC_INFO_FILE, key, value, "%s=\"%s\"") != 0) {
        KLIBCErrSet(KLIBC_ERR_IO);
        return -1;
    }
    return 0;
}
