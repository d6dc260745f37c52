/*
 * Checks the two client factories. WifiClientFactory and WifiClientFactoryForMesh::GetInstance
 * throw std::runtime_error until SetInstance installs a client, then return that same shared
 * pointer. Installing nullptr makes GetInstance throw again. Two stub clients return fixed
 * answers, so the test can see that calls reach the installed object.
 */
#include "kestwificlient/wifi_client.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace KW = KEST::Wifi;

namespace {

struct LocalClient : KW::WifiClient {
    // A fixed country code that the test reads back through the factory to confirm it reached this
    // object.
    KW::CountryCodeSetting GetCountryCodeSetting() override { return {static_cast<KW::CountryCode>(181)}; }
    KW::CountryCodeCapability GetCountryCodeCapability() override { return {}; }
};

struct MeshClient : KW::WifiClientForMesh {
    KW::CountryCodeCapability GetRemoteCountryCodeCapability(const std::string&,
                                                             const KW::Util::SupportedModel&) override
    {
        // Marks the capability immutable and lists one country, matching the three checks made on
        // the remote answer.
        return {true, {{static_cast<KW::CountryCode>(90), "Japan"}}};
    }
};

TEST(WifiClientFactory, ThrowsUntilAClientIsInstalled)
{
    EXPECT_THROW(KW::WifiClientFactory::GetInstance(), std::runtime_error);
    EXPECT_THROW(KW::WifiClientFactoryForMesh::GetInstance(), std::runtime_error);
}

TEST(WifiClientFactory, HandsOutTheInstalledSharedInstance)
{
    auto local = std::make_shared<LocalClient>();
    KW::WifiClientFactory::SetInstance(local);
    KW::WifiClientFactoryForMesh::SetInstance(std::make_shared<MeshClient>());

    EXPECT_EQ(KW::WifiClientFactory::GetInstance(), local);
    EXPECT_EQ(static_cast<int>(KW::WifiClientFactory::GetInstance()->GetCountryCodeSetting().country_code), 181);
    const auto remote = KW::WifiClientFactoryForMesh::GetInstance()->GetRemoteCountryCodeCapability(
        "SERIAL", static_cast<KW::Util::SupportedModel>(3));
    EXPECT_TRUE(remote.is_immutable);
    ASSERT_EQ(remote.countries.size(), 1u);
    EXPECT_EQ(remote.countries.begin()->second, "Japan");

    // Clearing the instance with nullptr must make GetInstance throw again, not return an empty
    // pointer.
    KW::WifiClientFactory::SetInstance(nullptr);
    EXPECT_THROW(KW::WifiClientFactory::GetInstance(), std::runtime_error);
}

}  // namespace
