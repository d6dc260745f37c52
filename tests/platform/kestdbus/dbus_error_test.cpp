/*
 * Checks that DbusError acts as a std::system_error built from a code, a category and a message.
 * what() joins the message and the category's text with ": ". The error is caught as system_error,
 * runtime_error or exception, and copy assignment carries over both the code and the text.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "kestdbus/dbus_error.hpp"

using kest::dbus::DbusError;

TEST(DbusError, IsASystemErrorWithCodeCategoryAndMessage) {
    const DbusError error(5, std::generic_category(), "bus failed");

    EXPECT_EQ(error.code().value(), 5);
    EXPECT_EQ(&error.code().category(), &std::generic_category());
    EXPECT_EQ(std::string(error.what()), "bus failed: " + std::generic_category().message(5));
}

TEST(DbusError, IsCaughtAsItsStandardBases) {
    auto throw_it = [] { throw DbusError(std::make_error_code(std::errc::io_error), "io"); };

    EXPECT_THROW(throw_it(), std::system_error);
    EXPECT_THROW(throw_it(), std::runtime_error);
    EXPECT_THROW(throw_it(), std::exception);
}

TEST(DbusError, CopyKeepsCodeAndText) {
    const DbusError original(7, std::generic_category(), "first");
    DbusError copy(1, std::generic_category(), "second");
    copy = original;

    EXPECT_EQ(copy.code(), original.code());
    EXPECT_STREQ(copy.what(), original.what());
}
