/*
 * Looks up accounts in the password database and changes a password by rewriting /etc/shadow.
 * KESTUserGet returns a heap record that the caller releases with KESTUserFree. KESTUserSetOne
 * puts a fresh hash into the first line for the name and writes the file back atomically with its
 * old mode and owner, counting the outcome in result.
 */
#include "kestsdk/user.h"

#include <crypt.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "kestcore/error.h"
#include "sdk_internal.hpp"

namespace {

constexpr const char* kShadowPath = "/etc/shadow";

// SHA-512 crypt of the password with a fresh salt from the system's CSPRNG;
// empty on failure.
std::string HashPassword(const char* password)
{
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof salt) == nullptr) {
        return "";
    }
    crypt_data data{};
    const char* hash = crypt_r(password, salt, &data);
    // A result starting with '*' is the library's failure token, so it is treated like null.
    if (hash == nullptr || hash[0] == '*') {
        return "";
    }
    return hash;
}

int Fail(int code, PKLIBC_MRESULT result)
{
    KLIBCErrSet(code);
    if (result != nullptr) ++result->failed;
    return -1;
}

}  // namespace

extern "C" int KESTUserGet(const char* name, PKESTUSER* user)
{
    if (name == nullptr || user == nullptr) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A name that does not fit szName with its terminator is refused rather than cut.
    if (getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        std::strlen(found->pw_name) >= sizeof(KESTUSER::szName)) {
        KLIBCErrSet(KLIBC_ERR_NOT_FOUND);
        return -1;
    }
    auto* record = new (std::nothrow) KESTUSER{};
    if (record == nullptr) {
        KLIBCErrSet(KLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    // The record was zeroed on allocation, so size-1 copies stay terminated; a longer home folder
    // is cut short. No password is returned.
    std::strncpy(record->szName, found->pw_name, sizeof record->szName - 1);
    std::strncpy(record->szHome, found->pw_dir, sizeof record->szHome - 1);
    record->uid = found->pw_uid;
    record->gid = found->pw_gid;
    record->szPassword = nullptr;
    *user = record;
    return 0;
}

extern "C" int KESTUserSetOne(const char* name, const KESTUSER* user, PKLIBC_MRESULT result)
{
    // ':' and newline would break the colon-separated, one-line-per-user shadow format.
    if (name == nullptr || user == nullptr || *name == '\0' || std::strchr(name, ':') != nullptr ||
        std::strchr(name, '\n') != nullptr) {
        return Fail(KLIBC_ERR_BAD_PARAMETER, result);
    }
    // With no password there is nothing to change, so the call counts as stored and leaves the
    // file alone.
    if (user->szPassword == nullptr) {
        if (result != nullptr) ++result->stored;
        return 0;
    }
    if (std::strpbrk(user->szPassword, "\n\r") != nullptr) {
        return Fail(KLIBC_ERR_BAD_PARAMETER, result);
    }
    struct stat st{};
    if (::stat(kShadowPath, &st) != 0) {
        return Fail(KLIBC_ERR_IO, result);
    }
    std::ifstream in(kShadowPath, std::ios::binary);
    if (!in) {
        return Fail(KLIBC_ERR_IO, result);
    }
    std::string content;
    std::string line;
    bool found = false;
    const std::string prefix = std::string(name) + ":";
    while (std::getline(in, line)) {
        // Only the first line whose name field matches exactly changes; the ':' in the prefix
        // keeps "bob" from matching "bobby".
        if (!found && line.compare(0, prefix.size(), prefix) == 0) {
            const auto end = line.find(':', prefix.size());
            const std::string hash = HashPassword(user->szPassword);
            if (hash.empty()) {
                return Fail(KLIBC_ERR_IO, result);
            }
            // Everything from the second ':' on is kept, e.g. "bob:OLD:1:0" becomes
            // "bob:<hash>:1:0".
            line = prefix + hash + (end == std::string::npos ? std::string() : line.substr(end));
            found = true;
        }
        content += line + "\n";
    }
    if (in.bad()) {
        return Fail(KLIBC_ERR_IO, result);
    }
    if (!found) {
        return Fail(KLIBC_ERR_NOT_FOUND, result);
    }
    // The old mode and owner taken by stat above are put back on the replaced file.
    if (!kest::sdk::internal::WriteFileAtomically(kShadowPath, content, st.st_mode & 07777) ||
        ::chown(kShadowPath, st.st_uid, st.st_gid) != 0) {
        return Fail(KLIBC_ERR_IO, result);
    }
    if (result != nullptr) ++result->stored;
    return 0;
}

extern "C" void KESTUserFree(PKESTUSER user) { delete user; }
