#include "support/sandbox.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

// Present only when a sanitizer runtime is linked in.
extern "C" void __sanitizer_set_report_path(const char* path) __attribute__((weak));

namespace kest::test {

// Every sandboxed test process runs with the same process id, so the
// sanitizers' default "<log_path>.<pid>" names would let the reports of one
// test overwrite another's. Name them after the test instead.
void RouteSanitizerReports(int argc, char** argv) {
    const char* dir = std::getenv("KEST_SANITIZER_REPORT_DIR");
    if (dir == nullptr || *dir == '\0' || __sanitizer_set_report_path == nullptr) return;
    std::string name = "unfiltered";
    static const char kFilter[] = "--gtest_filter=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFilter, sizeof kFilter - 1) == 0) name = argv[i] + sizeof kFilter - 1;
    }
    for (auto& ch : name) {
        const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                           ch == '.' || ch == '_' || ch == '-';
        if (!plain) ch = '_';
    }
    static std::string path;  // the runtime keeps the pointer
    path = std::string(dir) + "/" + name;
    __sanitizer_set_report_path(path.c_str());
}

}  // namespace kest::test
