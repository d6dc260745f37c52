/*
 * Adapts the platform utilities to this library's bool and struct results, and checks the tokens
 * used as tags.
 */
#include "sdk_internal.hpp"

#include "kestplatform/sys_util.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kest::sdk::internal {

ProgramResult RunProgram(const std::vector<std::string>& argv)
{
    kest::platform::ProgramResult run = kest::platform::RunProgram(argv);
    return ProgramResult{run.exitCode, std::move(run.output)};
}

bool MakeDirs(const std::string& path, mode_t mode)
{
    // The platform call returns an error text, and empty means success.
    return kest::platform::MakeDirs(path, mode).empty();
}

bool WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode)
{
    // A path without '/' is refused before anything is written.
    return path.find('/') != std::string::npos && kest::platform::WriteFileAtomically(path, content, mode).empty();
}

bool IsToken(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        const char c = *p;
        // A token is a non-empty run of letters, digits, '_', '-' and '.', e.g. "alert.disk-1"
        // passes and "a b" fails.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.')) {
            return false;
        }
    }
    return true;
}

}  // namespace kest::sdk::internal
