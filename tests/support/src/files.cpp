/*
 * Small file-system helpers for tests, built on POSIX calls and std streams. Each helper throws
 * std::runtime_error on failure. The exceptions are Exists, which returns false, and the chmod in
 * WriteFile, whose result is not checked.
 */
#include "support/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kest::test {

void MakeDirs(const std::string& path) {
    std::string cur;
    for (size_t i = 0; i < path.size(); ++i) {
        cur.push_back(path[i]);
        // Each prefix that ends in '/', and then the full path, is created in turn. For "/a/b"
        // that is mkdir("/a/") and then mkdir("/a/b"). Skipping i == 0 keeps "/" itself out.
        if ((path[i] == '/' && i > 0) || i + 1 == path.size()) {
            if (mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) throw std::runtime_error("mkdir " + cur);
        }
    }
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    auto slash = path.rfind('/');
    // slash > 0 keeps a file directly under "/" from calling MakeDirs("").
    if (slash != std::string::npos && slash > 0) MakeDirs(path.substr(0, slash));
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f << content;
    f.close();
    chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

mode_t FileMode(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
    // 07777 keeps the setuid, setgid and sticky bits along with the rwx bits.
    return st.st_mode & 07777;
}

std::string SourceDir() {
    const char* dir = std::getenv("KEST_SOURCE_DIR");
    if (!dir) throw std::runtime_error("KEST_SOURCE_DIR is not set");
    return dir;
}

}  // namespace kest::test
