// Writes argv[2] bytes of 'n' to argv[1] with WriteFileAtomically, so a test
// can watch the system calls under strace.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestplatform/sys_util.hpp"

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    const std::string error =
        kest::platform::WriteFileAtomically(argv[1], std::string(std::strtoul(argv[2], nullptr, 10), 'n'), 0600);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
