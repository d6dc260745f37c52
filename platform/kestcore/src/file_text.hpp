#pragma once
// Line-file helpers shared by this library's sources; not installed.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kest::core::internal {

// No newline or carriage return in the text.
bool IsSingleLine(const char* text);
// The file's owner and group, kept across a replacement: a file that a
// server reads through its group must stay readable to it.
struct Owner {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

// 1 and the lines (and the file's mode and owner) when the file was read, 0
// when it does not exist (outputs untouched), -1 when it cannot be read.
int ReadLines(const std::string& path, std::vector<std::string>& lines, mode_t& mode, Owner& owner);
// Replaces the file atomically with the lines, each ended by a newline, then
// gives it back to its owner and group (when known and run as root).
bool WriteLines(const std::string& path, const std::vector<std::string>& lines, mode_t mode, const Owner& owner);

// The key rules of key_value_write.h: not empty, no "#" or "[" first, no
// blank at either end, no "=", newline or carriage return.
bool IsValidKey(const std::string& key);
// The line `format` makes of key and value (key_value_write.h), ending in one
// newline; nothing when the format is refused or the line would break.
std::optional<std::string> MakeLine(const std::string& format, const std::string& key, const std::string& value);

}  // namespace kest::core::internal
