#include "support/sandbox.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

bool ListingOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // ctest may already say which build this is; otherwise it is the build
    // this program was compiled in.
    setenv("KEST_BUILD_DIR", KEST_TEST_BUILD_DIR, 0);
    // The namespaces must be entered before any thread exists: unshare of the
    // mount namespace fails in a multi-threaded process.
    if (!ListingOnly(argc, argv) && std::getenv("KEST_NO_SANDBOX") == nullptr) {
        kest::test::EnterSandbox();
    }
    kest::test::RouteSanitizerReports(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
