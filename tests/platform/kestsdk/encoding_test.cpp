/*
 * Checks KESTEncodingBase64Decode. It takes the text with its length, an output buffer and an
 * in/out length that holds the room on entry and the decoded size on success. It returns 1 on
 * success and 0 on a refusal, and the tests expect a refused call to leave both the length and the
 * buffer untouched. Only the standard alphabet with full padding and nothing around it is
 * accepted.
 */
#include "kestsdk/encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Case {
    const char* text;
    int room;
    int result;
    std::string decoded;  // when result is 1
};

TEST(Base64Decode, DecodesStrictStandardBase64Only)
{
    // Each four characters give three bytes, minus one for each '='. So "Zm9vYg==" gives 4,
    // "Zm9vYmE=" gives 5 and "Zm9vYmFy" gives 6, which is why room 6 fits and room 5 does not. In
    // "Zm9vYh==" the two data characters carry 12 bits, only 8 of them used, and 'h' sets some of
    // the other 4.
    const Case cases[] = {
        {"", 16, 1, ""},
        {"TXkgV2lGaQ==", 16, 1, "My WiFi"},
        {"Zm9vYg==", 16, 1, "foob"},
        {"Zm9vYmE=", 16, 1, "fooba"},
        {"Zm9vYmFy", 16, 1, "foobar"},
        {"YQBi", 16, 1, std::string("a\0b", 3)},  // bytes are kept as they are
        {"+/+/", 16, 1, "\xfb\xff\xbf"},
        {"Zm9vYmFy", 6, 1, "foobar"},  // exactly fits
        {"Zm9vYmFy", 5, 0, ""},        // does not fit
        {"Zm9vYg", 16, 0, ""},         // padding missing
        {"Zm9vYh==", 16, 0, ""},       // unused bits set
        {"Zm9v Yg==", 16, 0, ""},      // blank
        {"Zm9vYg==\n", 16, 0, ""},     // line break
        {"Zm9-Yg==", 16, 0, ""},       // URL-safe alphabet
        {"Zm9vYg==Zm9v", 16, 0, ""},   // text after the padding
        {"=", 16, 0, ""},
    };
    for (const Case& c : cases) {
        char out[32];
        // Prefilling with '#' shows whether a refused call wrote anything.
        std::memset(out, '#', sizeof out);
        int length = c.room;
        EXPECT_EQ(KESTEncodingBase64Decode(c.text, static_cast<int>(std::strlen(c.text)), out, &length), c.result)
            << c.text;
        if (c.result == 1) {
            EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), c.decoded) << c.text;
        } else {
            EXPECT_EQ(length, c.room) << c.text;
            EXPECT_EQ(out[0], '#') << c.text;  // nothing written
        }
    }
}

TEST(Base64Decode, DecodesOnlyTheGivenLengthAndRefusesBadArguments)
{
    char out[16];
    int length = sizeof out;
    // Only the first 8 of the 12 characters are read, so the trailing XXXX is never seen.
    EXPECT_EQ(KESTEncodingBase64Decode("Zm9vYmFyXXXX", 8, out, &length), 1);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), "foobar");
    length = sizeof out;
    // Null pointers, a negative input length and a negative room are each refused with 0.
    EXPECT_EQ(KESTEncodingBase64Decode(nullptr, 0, out, &length), 0);
    EXPECT_EQ(KESTEncodingBase64Decode("Zm9v", 4, nullptr, &length), 0);
    EXPECT_EQ(KESTEncodingBase64Decode("Zm9v", 4, out, nullptr), 0);
    EXPECT_EQ(KESTEncodingBase64Decode("Zm9v", -1, out, &length), 0);
    length = -1;
    EXPECT_EQ(KESTEncodingBase64Decode("Zm9v", 4, out, &length), 0);
}

}  // namespace
