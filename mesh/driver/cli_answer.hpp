#pragma once
// What the hostapd and wpa_supplicant helpers share about their command-line
// clients: interface names that become file paths, argument vectors, and
// reading and judging an answer. Not installed.

#include <cstdio>
#include <string>
#include <vector>

namespace KEST::MESH::SDK::Driver::internal {

// 1 to 15 characters, no "/", no white space or control character, not "."
// or "..": such a name can be part of a pid-file or socket path.
bool IsValidIfName(const std::string& name);

// No control character (a newline would start another record downstream).
bool IsPrintable(const std::string& text);

// Reads the stream to its end, in pieces of at most `piece` bytes.
std::string ReadAll(FILE* stream, std::size_t piece);

// Whether the answer's status line (its first line) reports a failure:
// "FAIL", "FAIL-<reason>", "UNKNOWN COMMAND" or the client's "Unknown
// command ...". Data that merely contains those letters is no failure.
bool AnswerFailed(const std::string& answer);

// The argument vector of a client run: program, "-i", interface, command,
// arguments, optionally "-B"; the pointers stay valid while `words` lives.
std::vector<char*> ArgVector(std::vector<std::string>& words);

}  // namespace KEST::MESH::SDK::Driver::internal
