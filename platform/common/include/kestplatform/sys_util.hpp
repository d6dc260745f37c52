#pragma once

// Helpers shared by the platform stand-ins. None of them throws: each reports
// failure in its result, and every stand-in turns that into its own error
// convention.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kest::platform {

struct ProgramResult {
    int exitCode = -1;    // exit status, or 128 + signal number; -1 when it did not run
    std::string output;   // standard output and standard error, interleaved
    std::string error;    // why the program could not be run (empty when it ran)
};

// Runs argv[0], which must be an absolute path, with the argument vector (no
// shell), standard input from /dev/null, and waits for it. A failed exec is
// reported in `error`, not as exit status 127.
ProgramResult RunProgram(const std::vector<std::string>& argv);

// Creates `path` and its missing parents with `mode`. Returns an empty text,
// or what failed ("cannot create folder /x: <reason>").
std::string MakeDirs(const std::string& path, mode_t mode);

// Writes `content` to a temporary file beside `path` with `mode`, syncs it and
// renames it over `path`, so readers see the old or the new file, never a
// mix, and the file never exists with a wider mode. Returns an empty text, or
// what failed; on failure nothing is replaced and no temporary file is left.
std::string WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode);

// strerror text of an errno value.
std::string ErrnoText(int err);

}  // namespace kest::platform
