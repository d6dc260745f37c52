#pragma once
// Helpers shared by this library's sources; not installed.

#include <sys/types.h>

#include <string>
#include <vector>

namespace kest::sdk::internal {

struct ProgramResult {
    int exitCode = -1;   // exit status, 128 + signal, or -1 when it could not run
    std::string output;  // standard output and standard error
};

// Runs an absolute program path with an argument vector (no shell) and waits.
ProgramResult RunProgram(const std::vector<std::string>& argv);

// Creates the folder and its parents with `mode` when missing; false on failure.
bool MakeDirs(const std::string& path, mode_t mode);

// Writes a temporary file beside `path` with `mode` and renames it over
// `path`; false on failure (nothing replaced).
bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode);

bool IsToken(const char* text);

}  // namespace kest::sdk::internal
