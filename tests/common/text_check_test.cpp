#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kest/text_check.hpp"

namespace {

using namespace std::string_literals;

struct TextCase {
    std::string value;
    bool breaksLine;
    bool hasControl;
};

// Every caller relies on the same answer for the same bytes: a file line may
// hold a tab or an escape, a command word may not.
TEST(TextCheck, LineBreaksAndControlCharacters) {
    const std::vector<TextCase> cases = {
        {"", false, false},
        {"plain text, with blanks and \"quotes\" #", false, false},
        {"caf\xc3\xa9 \xff", false, false},  // bytes above 0x7f are not controls
        {"a\nb", true, true},
        {"a\rb", true, true},
        {"ends with a line feed\n", true, true},
        {"a\0b"s, true, true},  // would cut the stored line short
        {"\0"s, true, true},
        {"tab\there", false, true},
        {"escape\x1b[0m", false, true},
        {"delete\x7f", false, true},
        {"\x1f", false, true},
        {"\x20~", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.value));
        EXPECT_EQ(kest::text::BreaksLine(c.value), c.breaksLine);
        EXPECT_EQ(kest::text::HasControlChar(c.value), c.hasControl);
    }
}

}  // namespace
