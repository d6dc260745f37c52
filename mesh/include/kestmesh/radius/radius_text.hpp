#pragma once
// What may be written into the RADIUS server's configuration files.

#include <string>

namespace KEST::MESH::SDK::Radius::Text {

// A name written bare into a section header and used as a file name: 1 to 128
// of A-Z a-z 0-9 . _ : -, not starting with "." and without "..", so it is one
// token and stays inside the configuration folder.
bool IsSafeName(const std::string& name);
// A value that Quote can carry: no control characters (they would end or
// bend the line) and no backslash (the server keeps a backslash as it is,
// except before a quote, so some texts cannot be written unambiguously).
bool IsSafeValue(const std::string& value);
// An interface name: 1 to 15 of A-Z a-z 0-9 . _ -.
bool IsSafeInterfaceName(const std::string& name);
// An IPv4 or IPv6 address text (a zone of a safe interface name allowed).
bool IsAddress(const std::string& text);
// A safe value in single quotes, each ' written \': the server reads back
// exactly the value, and expands nothing in single quotes (no ${...}).
std::string Quote(const std::string& value);

}  // namespace KEST::MESH::SDK::Radius::Text
