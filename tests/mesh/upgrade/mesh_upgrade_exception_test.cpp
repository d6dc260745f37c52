// The upgrade's exception family: messages without a location, and handlers
// that tell the kinds apart but never mistake them for the kit's own family.
#include "kestmesh/upgrade/mesh_upgrade_exception.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "kestmesh/exception/mesh_exception.hpp"

namespace up = KEST::MESH::SDK::Upgrade;
namespace ex = KEST::MESH::SDK::Exception;

namespace {

// One exception kind under test: its name, a function that throws it with a given message, and a
// probe that runs a body and reports whether a handler for exactly that type caught what it threw.
struct Kind {
    const char* name;
    std::function<void(const char*)> raise;
    std::function<bool(const std::function<void()>&)> catchesAsOwnType;
};

template <typename E>
Kind MakeKind(const char* name)
{
    // Neither lambda captures anything and both take E only from the template argument, so each
    // Kind stays usable after MakeKind returns.
    return Kind{name, [](const char* m) { throw E(m); },
                [](const std::function<void()>& body) {
                    try {
                        body();
                    } catch (const E&) {
                        return true;
                    } catch (...) {
                        return false;
                    }
                    // Reached only when the body throws nothing, which counts as not caught.
                    return false;
                }};
}

// Each element comes from its own MakeKind call, so KindsAreDistinct can compare element addresses
// to tell a kind from itself.
const Kind kKinds[] = {
    MakeKind<up::RunTimeException>("RunTimeException"),
    MakeKind<up::NoPatchException>("NoPatchException"),
    MakeKind<up::ParamInvalidException>("ParamInvalidException"),
    MakeKind<up::CancelException>("CancelException"),
    MakeKind<up::UpgradeStateException>("UpgradeStateException"),
    MakeKind<up::SystemException>("SystemException"),
};

}  // namespace

TEST(MeshUpgradeException, EveryKindReportsItsMessageThroughEveryHandler)
{
    for (const Kind& kind : kKinds) {
        const std::string message = std::string("Cancel during download of ") + kind.name;
        // Handlers are tried in order, so a kind deriving from either of the kit's families or
        // from std::runtime_error hits a failure branch before the upgrade base handler.
        try {
            kind.raise(message.c_str());
        } catch (const ex::RuntimeException&) {
            ADD_FAILURE() << kind.name << " caught as the kit's RuntimeException";
        } catch (const ex::LogicException&) {
            ADD_FAILURE() << kind.name << " caught as the kit's LogicException";
        } catch (const std::runtime_error&) {
            ADD_FAILURE() << kind.name << " caught as std::runtime_error";
        } catch (const up::MeshUpgradeException& e) {
            EXPECT_EQ(std::string(e.what()), message) << kind.name;  // no location around it
        }
        // The second throw checks the message through the standard base alone.
        try {
            kind.raise(message.c_str());
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), message) << kind.name;
        }
    }
}

TEST(MeshUpgradeException, KindsAreDistinct)
{
    // A handler of one kind never catches another: the orchestrator relies on
    // this to turn each kind into its own node step.
    for (const Kind& thrown : kKinds) {
        for (const Kind& handler : kKinds) {
            const bool caught = handler.catchesAsOwnType([&] { thrown.raise("x"); });
            // With six kinds this makes 36 pairs, and only the 6 on the diagonal may report a
            // catch.
            EXPECT_EQ(caught, &thrown == &handler) << thrown.name << " by " << handler.name;
        }
    }
}

TEST(MeshUpgradeException, MessageIsAnOwnedCopy)
{
    std::string text = "Cancelled before download";
    up::CancelException original(text.c_str());
    // A longer string can move the buffer, so the later checks pass only if each exception keeps
    // its own copy of the message.
    text.assign("overwritten, longer than before so the buffer moves");
    const up::CancelException copy(original);
    EXPECT_STREQ(original.what(), "Cancelled before download");
    EXPECT_STREQ(copy.what(), "Cancelled before download");

    // A null message must give an empty what().
    const up::SystemException empty(nullptr);
    EXPECT_STREQ(empty.what(), "");
}
