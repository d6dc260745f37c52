#pragma once
// Replacing a configuration file as a whole: readers see either the old or
// the new content, never a half-written file.
#include <string>
#include <string_view>
#include <sys/types.h>

namespace KEST::Wifi::Daemon::AtomicFile {

// Writes `content` to a temporary file beside `path` with the given mode,
// then renames it over `path`. Returns false (errno set, nothing left
// behind, `path` untouched) when any step fails.
bool Replace(const std::string& path, std::string_view content, mode_t mode);

}  // namespace KEST::Wifi::Daemon::AtomicFile
