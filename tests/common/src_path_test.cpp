/*
 * Checks that KEST_SRC gives each file's source path without extension, including inside an
 * included header.
 */
#include <gtest/gtest.h>

#include <string>

#include "kest/src_path.hpp"
#include "nested/in_header.hpp"  // found relative to this file

TEST(SrcPath, IsTheSourcePathWithoutExtension) {
    EXPECT_STREQ(KEST_SRC, "src_path_test");
    EXPECT_STREQ(HeaderSrcPath(), "nested/in_header");
}
