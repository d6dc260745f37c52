#pragma once

#include <string>
#include <utility>

namespace KEST::Wifi::Util {

// Runs `command` through the shell (popen) with " 2>&1" appended, collects
// everything it writes to standard output and standard error, and returns
// pclose's wait status (not interpreted: 0 is success, 256 is exit code 1)
// together with that output. Throws KEST::Wifi::RuntimeError
// "popen() failed, errno: %d, command: %s" when the shell cannot be started.
//
// The command is a shell line by contract, so it must never carry outside
// text (SSIDs, names, addresses from D-Bus or files) as it came: callers
// validate such text first, or pass it through ShellQuote.
std::pair<int, std::string> Exec(std::string command);

// `text` as one shell word: wrapped in single quotes, each "'" written as
// "'\''". Safe for any byte string without NUL.
std::string ShellQuote(const std::string& text);

}  // namespace KEST::Wifi::Util
