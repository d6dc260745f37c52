/*
 * Line-wise edits of text files: ReadLines loads a file with its mode and owner, the public calls
 * change the line vector in memory, and WriteLines writes it back atomically and restores the
 * owner. A missing file reads as no lines and keeps the caller's default mode of 0600.
 */
#include "kestcore/file_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.hpp"
#include "kestcore/error.h"
#include "kestplatform/sys_util.hpp"

namespace kest::core::internal {

// A C string cannot hold a NUL, so only newline and carriage return need checking.
bool IsSingleLine(const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n' || *p == '\r') return false;
    }
    return true;
}

// Returns 1 when read, 0 when the file is missing (lines, mode and owner untouched), -1 on any
// other failure; getline drops each newline, so "a\nb\n" gives two lines, while a carriage return
// stays inside its line.
int ReadLines(const std::string& path, std::vector<std::string>& lines, mode_t& mode, Owner& owner)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? 0 : -1;
    }
    // Keeps the permission, setuid, setgid and sticky bits, not the file type.
    mode = st.st_mode & 07777;
    owner = Owner{st.st_uid, st.st_gid};
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return in.bad() ? -1 : 1;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines, mode_t mode, const Owner& owner)
{
    std::string content;
    // Every line gets a newline, so a rewritten file always ends with one.
    for (const std::string& line : lines) {
        content += line;
        content += '\n';
    }
    if (!kest::platform::WriteFileAtomically(path, content, mode).empty()) return false;
    // An owner uid of (uid_t)-1 means there is no owner to restore.
    if (owner.uid == static_cast<uid_t>(-1)) return true;
    // Only root may give a file away; anyone else keeps what rename gave.
    return ::chown(path.c_str(), owner.uid, owner.gid) == 0 || ::geteuid() != 0;
}

}  // namespace kest::core::internal

using namespace kest::core::internal;

extern "C" int KLIBCFileExist(const char* path)
{
    if (path == nullptr) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    struct stat st{};
    if (::stat(path, &st) == 0) return 1;
    // ENOTDIR counts as absent, as with "file.txt/x" where a part of the path is a file.
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    KLIBCErrSet(KLIBC_ERR_IO);
    return -1;
}

extern "C" int KLIBCFileAddLine(const char* path, const char* line)
{
    if (path == nullptr || line == nullptr || !IsSingleLine(line)) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::vector<std::string> lines;
    mode_t mode = 0600;
    Owner owner;
    if (ReadLines(path, lines, mode, owner) < 0) {
        KLIBCErrSet(KLIBC_ERR_IO);
        return -1;
    }
    for (const std::string& existing : lines) {
        if (existing == line) return 0;
    }
    lines.emplace_back(line);
    if (!WriteLines(path, lines, mode, owner)) {
        KLIBCErrSet(KLIBC_ERR_IO);
        return -1;
    }
    return 0;
}

extern "C" int KLIBCFileRemoveLine(const char* path, const char* line)
{
    if (path == nullptr || line == nullptr || !IsSingleLine(line)) {
        KLIBCErrSet(KLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    std::vector<std::string> lines;
    mode_t mode = 0600;
    Owner owner;
    const int read = ReadLines(path, lines, mode, owner);
    if (read <= 0) {
        KLIBCErrSet(read == 0 ? KLIBC_ERR_NOT_FOUND : KLIBC_ERR_IO);
        return -1;
    }
    std::vector<std::string> kept;
    for (const std::string& existing : lines) {
        if (existing != line) kept.push_back(existing);
    }
    // For example lines a, b, a with line "a" keep only b and return 2; with no match the file is
    // left unwritten.
    const int removed = static_cast<int>(lines.size() - kept.size());
    if (removed == 0) return 0;
    if (!WriteLines(path, kept, mode, owner)) {
        KLIBCErrSet(KLIBC_ERR_IO);
        return -1;
    }
    return removed;
}
