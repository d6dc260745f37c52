/*
 * Checks the Wi-Fi error category. ErrorCategory::get() must hand out one shared
 * std::error_category named "kestwifi". Its message() must map codes 0 to 7 to fixed texts and any
 * other value to one fallback text. std::error_code values built on it must compare by category as
 * well as by value.
 */
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kestwifi/error_category.hpp"

using KEST::Wifi::ErrorCategory;

TEST(WifiErrorCategory, IsOneObjectForTheWholeProcess) {
    const std::error_category& first = ErrorCategory::get();
    const std::error_category& second = ErrorCategory::get();

    EXPECT_EQ(&first, &second);
    EXPECT_STREQ(first.name(), "kestwifi");
}

TEST(WifiErrorCategory, GivesTheTextOfEachCode) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "Success"},
        {1, "Invalid argument"},
        {2, "Runtime error"},
        {3, "Reserved error"},
        {4, "Limit exceeded"},
        {5, "Value out of range"},
        {6, "Reserved error"},
        {7, "Logic error"},
        {8, "Unknown wifi error"},
        {-1, "Unknown wifi error"},
        {1000, "Unknown wifi error"},
    };
    // Codes 3 and 6 share a text, while 8, -1 and 1000 lie outside the known range and all get the
    // fallback text.
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(ErrorCategory::get().message(code), text) << "code " << code;
    }
}

TEST(WifiErrorCategory, CodesOfDifferentCategoriesDiffer) {
    const std::error_code wifi(2, ErrorCategory::get());

    EXPECT_EQ(wifi, std::error_code(2, ErrorCategory::get()));
    // std::error_code equality compares the category object as well as the value, so the same
    // value 2 under the generic category is unequal.
    EXPECT_NE(wifi, std::error_code(2, std::generic_category()));
}
