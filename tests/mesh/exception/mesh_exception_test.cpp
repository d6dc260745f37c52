/*
 * Checks the exception library's text and type rules: a location prints as file, function and line
 * joined by colons, and what() puts the location, a ": " separator and the message together. The
 * location macro records the caller's file stem and function name. Every subclass is caught
 * through the standard family of its base. Nested causes survive rethrowing. MeshExceptionFormat
 * gives printf-style text of exactly the formatted length, or one fixed text when the C formatter
 * refuses the format.
 */
#include "kestmesh/exception/mesh_exception.hpp"

#include <gtest/gtest.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace ex = KEST::MESH::SDK::Exception;

namespace {

// Throws from a named function, so the macro test can check that the captured function name is
// this one and not the test body.
[[noreturn]] void ThrowPipeFailure()
{
    throw ex::RuntimeException(KEST_MESH_LOCATION, "Fail to get read FD");
}

}  // namespace

TEST(ExceptionLocationTest, RendersFileFunctionLineJoinedByColons)
{
    struct Case {
        ex::ExceptionLocation location;
        std::string text;
    };
    // Negative and zero line numbers print as they are, and an empty file and function still keep
    // both colons, giving "::1".
    const std::vector<Case> cases = {
        {{"utils/time", "IsTimeoutEx", 57}, "utils/time:IsTimeoutEx:57"},
        {{"utils/pipe_wrapper", "GetReadFd", -12}, "utils/pipe_wrapper:GetReadFd:-12"},
        {{"kestmesh/utils/rw_lock", "~RWLock", 0}, "kestmesh/utils/rw_lock:~RWLock:0"},
        {{"", "", 1}, "::1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.location.ToString(), c.text);
    }
}

TEST(MeshExceptionTest, WhatIsLocationSeparatorAndMessage)
{
    const ex::ExceptionLocation location("utils/pipe_wrapper", "GetReadFd", 40);
    EXPECT_STREQ(ex::RuntimeException(location, "Fail to get read FD").what(),
                 "utils/pipe_wrapper:GetReadFd:40: Fail to get read FD");
    EXPECT_STREQ(ex::LogicException(location, "bad").what(), "utils/pipe_wrapper:GetReadFd:40: bad");
    // The separator stays even with an empty message.
    EXPECT_STREQ(ex::RuntimeException(location, "").what(), "utils/pipe_wrapper:GetReadFd:40: ");
    EXPECT_STREQ(ex::InvalidArgumentException(location, "").what(), "utils/pipe_wrapper:GetReadFd:40: ");
}

TEST(MeshExceptionTest, LocationMacroNamesThisFileAndFunction)
{
    try {
        ThrowPipeFailure();
        FAIL() << "nothing thrown";
    } catch (const ex::RuntimeException& e) {
        const std::string what = e.what();
        // rfind with position 0 is a prefix check: what() must begin with the bare stem
        // "mesh_exception_test", with no directory and no ".cpp" before the first colon.
        EXPECT_EQ(what.rfind("mesh_exception_test:ThrowPipeFailure:", 0), 0u) << what;
        EXPECT_NE(what.find(": Fail to get read FD"), std::string::npos) << what;
    }
}

TEST(MeshExceptionTest, SubclassesAreCaughtByTheirFamily)
{
    const ex::ExceptionLocation at("f", "g", 1);
    // The list also holds types from the Model and Dbus namespaces, so those are checked as
    // runtime kinds as well. Each thrower is called twice, once for each catch type.
    const std::vector<std::function<void()>> runtimeKinds = {
        [&] { throw ex::MalformedPacketException(at, "m"); },
        [&] { throw ex::IpAddressNotExistException(at, "m"); },
        [&] { throw ex::WebapiException(at, "m"); },
        [&] { throw ex::MeshClientException(at, "m"); },
        [&] { throw ex::MalformedEnumException(at, "m"); },
        [&] { throw KEST::MESH::SDK::Model::ModelNotRecognizedException(at, "m"); },
        [&] { throw KEST::MESH::SDK::Dbus::GDBusServiceUnknownError(at, "m"); },
    };
    for (const auto& thrower : runtimeKinds) {
        EXPECT_THROW(thrower(), ex::RuntimeException);
        EXPECT_THROW(thrower(), std::runtime_error);
    }

    const std::vector<std::function<void()>> logicKinds = {
        [&] { throw ex::InvalidArgumentException(at, "m"); },
        [&] { throw ex::InvalidEnumException(at, "m"); },
    };
    // The inner try catches only std::runtime_error. A logic-family exception passes through it to
    // the outer LogicException catch, so asRuntime must stay false while asLogic becomes true.
    for (const auto& thrower : logicKinds) {
        bool asRuntime = false;
        bool asLogic = false;
        try {
            try {
                thrower();
            } catch (const std::runtime_error&) {
                asRuntime = true;
            }
        } catch (const ex::LogicException&) {
            asLogic = true;
        }
        EXPECT_FALSE(asRuntime);
        EXPECT_TRUE(asLogic);
    }
}

TEST(MeshExceptionFormatTest, FormatsValuesIntoExactlyTheirCharacters)
{
    const std::string two = ex::MeshExceptionFormat("got %u of %u", 3u, 7u);
    EXPECT_EQ(two, "got 3 of 7");
    // "got 3 of 7" has 10 characters, so a size of 10 shows that the terminating NUL is not
    // counted.
    EXPECT_EQ(two.size(), 10u);  // no NUL inside the length

    EXPECT_EQ(ex::MeshExceptionFormat("interface [%s] has no address", "eth0"),
              "interface [eth0] has no address");
    EXPECT_EQ(ex::MeshExceptionFormat("plain"), "plain");
    EXPECT_EQ(ex::MeshExceptionFormat(""), "");
    // Longer than any small internal buffer.
    const std::string longText(5000, 'x');
    // A 5000-character argument forces the result to grow past any fixed-size first attempt. The
    // trailing "!" checks that the text after the argument is kept.
    EXPECT_EQ(ex::MeshExceptionFormat("%s!", longText.c_str()), longText + "!");
}

TEST(MeshExceptionFormatTest, RefusedFormatGivesFixedText)
{
    // A width beyond INT_MAX and a character with no multibyte form in the C
    // locale both make the C library's formatter fail.
    const std::string overflow = ex::MeshExceptionFormat("%2147483648d", 1);
    EXPECT_EQ(overflow, "Error but failed to format string");
    // 33 is the length of "Error but failed to format string", so nothing else is appended to the
    // fixed text.
    EXPECT_EQ(overflow.size(), 33u);
    EXPECT_EQ(ex::MeshExceptionFormat("%lc", static_cast<wint_t>(0x20AC)), "Error but failed to format string");
}

TEST(MeshExceptionTest, NestedClientExceptionKeepsCause)
{
    try {
        try {
            throw ex::MalformedEnumException(ex::ExceptionLocation("dbus/x", "Call", 3), "raw 99");
        } catch (...) {
            // std::throw_with_nested throws the client exception with the MalformedEnumException
            // that is being handled attached as its cause. The outer what() shows only its own
            // location and message. std::rethrow_if_nested then rethrows the inner exception,
            // which is caught by its own type.
            std::throw_with_nested(ex::MeshClientException(ex::ExceptionLocation("client/c", "Op", 9), "failed"));
        }
    } catch (const ex::MeshClientException& outer) {
        EXPECT_STREQ(outer.what(), "client/c:Op:9: failed");
        try {
            std::rethrow_if_nested(outer);
            FAIL() << "no nested cause";
        } catch (const ex::MalformedEnumException& inner) {
            EXPECT_STREQ(inner.what(), "dbus/x:Call:3: raw 99");
        }
    }
}
