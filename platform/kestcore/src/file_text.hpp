#pragma once
// Line-file helpers shared by this library's sources; not installed.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kest::core::internal {

// No newline or carriage return in the text.
bool IsSingleLine(const char* text);
// 1 and the lines (and the file's mode) when the file was read, 0 when it
// does not exist (lines and mode untouched), -1 when it cannot be read.
int ReadLines(const std::string& path, std::vector<std::string>& lines, mode_t& mode);
// Replaces the file atomically with the lines, each ended by a newline.
bool WriteLines(const std::string& path, const std::vector<std::string>& lines, mode_t mode);

// The key rules of key_value_write.h: not empty, no "#" or "[" first, no
// blank at either end, no "=", newline or carriage return.
bool IsValidKey(const std::string& key);
// The line `format` makes of key and value (key_value_write.h), ending in one
// newline; nothing when the format is refused or the line would break.
std::optional<std::string> MakeLine(const std::string& format, const std::string& key, const std::string& value);

}  // namespace kest::core::internal
