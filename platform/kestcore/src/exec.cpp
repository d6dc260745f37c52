/*
 * Builds an argument vector from the C arguments and hands it to RunProgram, mapping any reported
 * error to -1 and otherwise returning its exit code.
 */
#include "kestcore/exec.h"

#include <cstdarg>
#include <string>
#include <vector>

#include "kestplatform/sys_util.hpp"

namespace {

int Run(const std::vector<std::string>& argv) {
    const kest::platform::ProgramResult result = kest::platform::RunProgram(argv);
    if (!result.error.empty()) return -1;
    return result.exitCode;
}

}  // namespace

extern "C" int KLIBCExec(const char* path, const char* arg1, const char* arg2, const char* arg3, const char* arg4) {
    if (path == nullptr) return -1;
    std::vector<std::string> argv{path};
    // The first null argument ends the list, so arguments after it are dropped even when set.
    for (const char* arg : {arg1, arg2, arg3, arg4}) {
        if (arg == nullptr) break;
        argv.emplace_back(arg);
    }
    return Run(argv);
}

extern "C" int KLIBCExecl(const char* path, int option, ...) {
    (void)option;
    if (path == nullptr) return -1;
    std::vector<std::string> argv{path};
    va_list args;
    va_start(args, option);
    // Reads words until the null pointer, which the caller must pass.
    while (const char* arg = va_arg(args, const char*)) {
        argv.emplace_back(arg);
    }
    va_end(args);
    return Run(argv);
}
