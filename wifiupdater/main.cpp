#include <cstdio>

// The migration steps are not wired in yet: refuse every command line so no
// caller mistakes this build for a working updater.
int main() {
    std::fputs("Failed to update config, error: migration is not available in this build\n", stderr);
    return 1;
}
