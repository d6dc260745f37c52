// kestsandbox COMMAND [ARG...]: runs one command in a fresh private device
// sandbox, the same one every test runs in, and ends with its exit status.
// Whatever the command leaves running is killed when it ends; whatever it
// writes to the system folders stays in the sandbox.
#include "support/sandbox.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fprintf(argc < 2 ? stderr : stdout, "usage: %s COMMAND [ARG...]\n", argv[0]);
        return argc < 2 ? 2 : 0;
    }
    kest::test::EnterSandbox();
    execvp(argv[1], argv + 1);
    std::fprintf(stderr, "kestsandbox: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
