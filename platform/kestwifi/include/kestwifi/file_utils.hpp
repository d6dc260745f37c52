#pragma once

#include <cstddef>
#include <string>

namespace KEST::Wifi::Util {

// The whole file, byte for byte, except that trailing line ends ("\n",
// "\r\n") are removed, so a one-line /sys or /tmp file compares equal to its
// text. Throws HelperError when the file cannot be read.
std::string GetFileContent(const std::string& path);

// Replaces the file with `text` exactly (no line end added), atomically:
// temporary file in the same folder, then rename. A file that existed keeps
// its permission bits; a new file gets 0644. The folder is not created.
// Throws HelperError on failure (the old file is then unchanged).
void SaveFileContent(const std::string& path, const std::string& text);

// Seconds since boot (sysinfo), truncated.
int GetSystemUptime();

// Tests only: from now on GetSystemUptime returns `seconds`, so code gated
// on uptime can be tested without waiting; a negative value goes back to
// the real uptime.
void SetSystemUptimeForTesting(int seconds);

// `length` characters drawn uniformly from the 62 letters and digits
// [A-Za-z0-9], from the kernel's random source (getrandom) with rejection
// sampling. Throws HelperError when no random bytes can be had.
std::string GenRandomString(std::size_t length);

// Seeds the C library's process-wide generator (srand) from getrandom, for
// callers that draw with rand(). Throws HelperError when no random bytes can
// be had.
void GenRandomSeed();

// `text` repeated `n` times; empty for n <= 0.
std::string MultiplyString(const std::string& text, int n);

}  // namespace KEST::Wifi::Util
