#include "kestwifidbusclient/wifi_dbus_client.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <boost/archive/archive_exception.hpp>

#include <future>
#include <map>
#include <string>
#include <thread>

#include "../router_env.hpp"
#include "kestmesh/compatibility/compatibility.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "utils/country_code.hpp"

using namespace kest::test;
using namespace kest::test::host;
using KEST::Wifi::CountryCode;
using KEST::Wifi::WifiDbusClient;
using KEST::Wifi::WifiServiceError;
using KEST::Wifi::Util::EnumName;

namespace {

// The model's value on the wire (the client sees the enumeration opaque).
const auto kHX7840 = static_cast<KEST::Wifi::Util::SupportedModel>(3);

// The selectable countries of the unit's factory list, code name to display
// name.
std::map<std::string, std::string> FactoryCountries() {
    Json::Value list;
    Json::Reader().parse(ReadFile("/usr/kest/etc.defaults/wifi/country_code"), list);
    std::map<std::string, std::string> out;
    for (const auto& row : list) out[row[1].asString()] = row[0].asString();
    return out;
}

std::map<std::string, std::string> Named(const std::map<CountryCode, std::string>& countries) {
    std::map<std::string, std::string> out;
    for (const auto& [code, name] : countries) out[std::string(EnumName(code))] = name;
    return out;
}

class WifiDbusClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile("/proc/sys/net/unix/max_dgram_qlen", "100000");
        std::string output;
        ASSERT_TRUE(SetUpRouter(&output)) << output;
    }

    void StartService() {
        service_ = std::make_unique<Child>(std::vector<std::string>{KestwifidPath()});
        ASSERT_TRUE(WaitForService()) << ReadFile(kServiceLog);
    }

    void StopService() {
        service_->Signal(SIGTERM);
        ASSERT_EQ(service_->WaitExit(), 0) << ReadFile(kServiceLog);
    }

    void TearDown() override {
        if (service_) StopService();
    }

    std::unique_ptr<Child> service_;
};

// What the mesh side reads through the client is what the running service
// holds: the country of global.json and the unit's selectable countries.
TEST_F(WifiDbusClientTest, ReadsTheLocalCountryFactsOfTheRunningService) {
    StartService();
    WifiDbusClient client;
    const auto setting = client.GetCountryCodeSetting();
    Json::Value global;
    ASSERT_TRUE(Json::Reader().parse(ReadFile("/usr/kest/etc/wifi/global.json"), global));
    EXPECT_EQ(EnumName(setting.country_code), global["country_code"].asString());

    const auto capability = client.GetCountryCodeCapability();
    EXPECT_FALSE(capability.is_immutable);
    EXPECT_EQ(Named(capability.countries), FactoryCountries());
    EXPECT_GT(capability.countries.size(), 3u);

    // No country lock rows ship with the build: any other unit is free.
    const auto remote = client.GetRemoteCountryCodeCapability("SIM0000000002", kHX7840);
    EXPECT_FALSE(remote.is_immutable);
    EXPECT_TRUE(remote.countries.empty());
}

TEST_F(WifiDbusClientTest, FactoryInstallsOneClientForBothSides) {
    StartService();
    const auto client = KEST::Wifi::InstallWifiDbusClients();
    EXPECT_EQ(KEST::Wifi::WifiClientFactory::GetInstance().get(), static_cast<KEST::Wifi::WifiClient*>(client.get()));
    EXPECT_EQ(KEST::Wifi::WifiClientFactoryForMesh::GetInstance().get(),
              static_cast<KEST::Wifi::WifiClientForMesh*>(client.get()));
    EXPECT_NO_THROW(KEST::Wifi::WifiClientFactory::GetInstance()->GetCountryCodeSetting());
    KEST::Wifi::WifiClientFactory::SetInstance(nullptr);
    KEST::Wifi::WifiClientFactoryForMesh::SetInstance(nullptr);
}

// The mesh side's region check runs against the live service through the
// installed clients, and a service that is gone reaches its caller.
TEST_F(WifiDbusClientTest, TheMeshRegionCheckWorksAgainstTheLiveService) {
    using KEST::MESH::SDK::Compatibility::WifiCompatibility;
    StartService();
    KEST::Wifi::InstallWifiDbusClients();
    // No country lock rows ship with the build: every unit is free.
    EXPECT_TRUE(WifiCompatibility::IsRegionCompatibleWithLocal("SIM0000000002", "kestrova_hawkeye_hx7840"));
    StopService();
    service_.reset();
    EXPECT_THROW(WifiCompatibility::IsRegionCompatibleWithLocal("SIM0000000002", "kestrova_hawkeye_hx7840"),
                 WifiServiceError);
    KEST::Wifi::WifiClientFactory::SetInstance(nullptr);
    KEST::Wifi::WifiClientFactoryForMesh::SetInstance(nullptr);
}

// A service that is not there, or a bus that went away, is an exception for
// the caller, never the end of the calling process; once they are back the
// same client works again.
TEST_F(WifiDbusClientTest, NoServiceOrNoBusIsAnExceptionAndTheClientRecovers) {
    WifiDbusClient client(std::chrono::seconds(3));
    try {
        client.GetCountryCodeSetting();
        FAIL() << "no service, yet the call returned";
    } catch (const WifiServiceError& e) {
        EXPECT_EQ(e.Method(), "GetCountryCodeSetting");
        EXPECT_EQ(e.Name(), "org.freedesktop.DBus.Error.ServiceUnknown");
        EXPECT_NE(std::string(e.what()).find("com.kestrova.wifi"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("GDBus.Error"), std::string::npos) << e.what();
    }

    StartService();
    EXPECT_NO_THROW(client.GetCountryCodeCapability());
    StopService();
    service_.reset();

    // The bus goes away under the client's connection, then comes back.
    ASSERT_TRUE(StopBus());
    EXPECT_THROW(client.GetCountryCodeSetting(), WifiServiceError);
    ASSERT_TRUE(StartBus());
    StartService();
    EXPECT_NO_THROW(client.GetCountryCodeSetting());
}

// ---------------------------------------------------------------------------
// Replies the real service gives only in rare states, from a scripted one.

// Owns com.kestrova.wifi and answers every call with `answer`, on a thread of
// its own.
class ScriptedService {
public:
    using Answer = std::function<void(GDBusMethodInvocation*)>;

    explicit ScriptedService(Answer answer) : answer_(std::move(answer)) {
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] { Run(ready); });
        started.wait();
    }
    ~ScriptedService() {
        g_main_loop_quit(loop_);
        thread_.join();
    }

private:
    void Run(std::promise<void>& ready) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            ReadFile(SourceDir() + "/platform/kestdbus/xml/com.kestrova.wifi.xml").c_str(), nullptr);
        static const GDBusInterfaceVTable vtable{
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               GDBusMethodInvocation* invocation, gpointer self) {
                static_cast<ScriptedService*>(self)->answer_(invocation);
            },
            nullptr, nullptr, {}};
        const guint object = g_dbus_connection_register_object(bus, WifiDbusClient::kObjectPath,
                                                               node->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", WifiDbusClient::kBusName, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr,
            nullptr);
        if (owned != nullptr) g_variant_unref(owned);
        ready.set_value();
        g_main_loop_run(loop_);
        g_dbus_connection_unregister_object(bus, object);
        g_dbus_node_info_unref(node);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    Answer answer_;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

TEST_F(WifiDbusClientTest, AnErrorReplyKeepsTheServicesCodeAndMessage) {
    struct Case {
        int code;
        const char* message;
    };
    for (const Case c : {Case{1001, "Invalid country: Invalid argument"}, Case{1002, "broken %s %d"},
                         Case{0, "unknown error"}}) {
        ScriptedService service([c](GDBusMethodInvocation* invocation) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, c.code, "%s", c.message);
        });
        WifiDbusClient client;
        try {
            client.GetCountryCodeCapability();
            ADD_FAILURE() << c.code << ": the call returned";
        } catch (const WifiServiceError& e) {
            EXPECT_EQ(e.Code(), c.code);
            EXPECT_STREQ(e.what(), c.message);
            EXPECT_FALSE(e.Name().empty());
        }
    }
}

TEST_F(WifiDbusClientTest, AReplyThatIsNoArchiveOfTheRecordIsRefused) {
    // A capability cut short inside its country map.
    ScriptedService service([](GDBusMethodInvocation* invocation) {
        static const unsigned char bytes[] = {0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0};
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ay)", g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes, sizeof bytes, 1)));
    });
    WifiDbusClient client;
    EXPECT_THROW(client.GetCountryCodeCapability(), boost::archive::archive_exception);
}

}  // namespace
