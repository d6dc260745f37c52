#pragma once
#include <sys/types.h>

#include <string>

namespace kest::test {

// Creates missing parent folders, then writes `content` to `path`.
void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
mode_t FileMode(const std::string& path);  // permission bits only
void MakeDirs(const std::string& path);
// The repository's root folder (KEST_SOURCE_DIR).
std::string SourceDir();

}  // namespace kest::test
