#pragma once

// Helpers shared by this library's sources; not installed.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace KEST::Wifi::Util::Internal {

struct ProgramResult {
    int exitCode = -1;   // exit status, or 128 + signal number
    std::string output;  // standard output and standard error, interleaved
};

// Runs argv[0] (an absolute path) with the argument vector, no shell, and
// waits for it. Throws HelperError when the program cannot be started.
ProgramResult RunProgram(const std::vector<std::string>& argv);

// Writes `content` to a temporary file beside `path` with `mode`, then
// renames it over `path`. Throws HelperError on failure (nothing replaced).
void WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode);

// Creates `path` (and missing parents) with `mode` if absent.
void MakeDirs(const std::string& path, mode_t mode);

// A name usable as a network interface: 1 to 15 characters from letters,
// digits, "_", "-" and "."; not "." or "..". Throws HelperError otherwise.
void CheckInterfaceName(const std::string& ifname);

// Letters, digits, "_", "-", "."; non-empty. Throws HelperError otherwise.
void CheckToken(const std::string& what, const std::string& value);

// Refuses text with a control character (newline, carriage return, NUL...).
void CheckNoControl(const std::string& what, const std::string& value);

// `n` random bytes from getrandom; throws HelperError on failure.
void RandomBytes(void* buffer, std::size_t n);
// A uniform number in [0, bound) by rejection sampling; bound > 0.
std::uint32_t RandomBelow(std::uint32_t bound);

// One request on a hostapd / wpa_supplicant control socket: sends `command`
// and returns the reply. Throws ControlSocketUnavailable when the socket does
// not exist or nobody listens, HelperError on other failures or when no reply
// comes within `timeout`.
std::string ControlRequest(const std::string& socketPath, const std::string& command,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Removes trailing "\n" and "\r".
std::string TrimLineEnd(std::string text);

}  // namespace KEST::Wifi::Util::Internal
