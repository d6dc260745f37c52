#pragma once
// Surroundings of a Wi-Fi D-Bus server in the test's sandbox: the whole
// manager environment (unit files, driver double, real global hostapd), a
// real system bus with the service's policy, the server's loop on a thread of
// its own, and a client of its own made with GDBus's plain connection calls,
// which records every message the bus delivers to it in arrival order.
//
// RecordingManager stands in for the manager behind the server: it answers
// every operation with a fixed value (the `canned` namespace), records each
// call with its decoded arguments, and throws on demand.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../manager/manager_test_env.hpp"
#include "dbus/wifi_server.hpp"
#include "support/dbus_system_bus.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/stub_programs.hpp"

namespace kest::test::wifiserver {

using namespace KEST::Wifi;
using KEST::Wifi::Daemon::ArchiveBuilder;
using KEST::Wifi::Daemon::DBusWifiServer;
using KEST::Wifi::Daemon::ToArchiveBytes;
using KEST::Wifi::Daemon::WifiManager;

constexpr const char* kName = "com.kestrova.wifi";
constexpr const char* kPath = "/com/kestrova/wifi/v1";
constexpr const char* kIface = "com.kestrova.wifi.Wifi";
constexpr const char* kInitctl = "/sbin/initctl";
constexpr const char* kNtpStatus = "/var/run/ntpd.status";
// Every wait on the bus and the loop: wide, as a loaded machine or a
// sanitizer build makes each step slow; only a fault reaches it.
constexpr std::chrono::seconds kBusWait{20};

inline std::string HexOf(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// How the recording manager writes each argument it received.
template <class T>
std::string ArgText(const T& value)
{
    if constexpr (std::is_same_v<T, bool>) {
        return value ? "true" : "false";
    } else if constexpr (std::is_same_v<T, int>) {
        return std::to_string(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "'" + value + "'";
    } else if constexpr (std::is_enum_v<T>) {
        return "e" + std::to_string(static_cast<long long>(value));
    } else {
        return HexOf(ToArchiveBytes(value));
    }
}

// The values the recording manager answers with: one element in every
// container and distinct numbers, so that a result encoded from the wrong
// value or as the wrong type shows in its bytes.
namespace canned {
inline std::vector<NetworkCapability> NetworkCapabilities() { return {NetworkCapability{}}; }
inline std::map<int, std::set<std::string>> NetworkInterfaces() { return {{1, {"wlan001", "wlan101"}}}; }
inline std::vector<NetworkSetting> Networks() { return {NetworkSetting{}, NetworkSetting{}}; }
inline std::map<int, std::vector<ScheduleStatus>> ScheduleStatuses() { return {{2, {ScheduleStatus{}}}}; }
inline std::vector<RadioCapability> RadioCapabilities() { return {RadioCapability{}}; }
inline std::vector<RadioStatus> RadioStatuses() { return {RadioStatus{}}; }
inline std::vector<RadioStatusSimple> RadioStatusesSimple() { return {RadioStatusSimple{}}; }
inline std::vector<RadioIfStatus> RadioIfStatuses() { return {RadioIfStatus{}}; }
inline std::vector<RadioSetting> Radios() { return {RadioSetting{}}; }
inline std::map<std::string, Util::RadioFrequency> InterfaceRadioMap()
{
    return {{"wifi1", Util::RadioFrequency::Band2_4GHz}};
}
inline RadioConversionInfo ConversionInfo() { return RadioConversionInfo{}; }
inline std::vector<ScanResult> ScanResults() { return {ScanResult{}}; }
inline std::vector<StationSetting> Stations() { return {StationSetting{}}; }
inline std::vector<StationStatus> StationStatuses() { return {StationStatus{}}; }
inline std::map<Util::RadioFrequency, std::string> StationInterfaces()
{
    return {{Util::RadioFrequency::Band5GHz, "sta1"}};
}
inline std::map<Util::RadioFrequency, std::string> BackhaulInterfaces()
{
    return {{Util::RadioFrequency::Band5GHz, "bwlan1"}};
}
inline std::map<Util::RadioFrequency, std::string> BackhaulSTAInterfaces()
{
    return {{Util::RadioFrequency::Band2_4GHz, "sta0"}};
}
inline WPSInfo WpsInfo() { return WPSInfo{}; }
inline WPS_AP_PINInfo ApPin()
{
    WPS_AP_PINInfo info{};
    info.pin = "12345670";
    return info;
}
inline WPS_AP_PINInfo NewApPin()
{
    WPS_AP_PINInfo info{};
    info.pin = "76543210";
    return info;
}
inline std::vector<WPSStatus> WpsStatuses() { return {WPSStatus{}}; }
inline std::vector<MACFilterProfile> Profiles() { return {MACFilterProfile{}}; }
inline MACFilterGlobal FilterGlobal() { return MACFilterGlobal{}; }
inline std::vector<DeviceInfo> DeviceInfos() { return {DeviceInfo{}}; }
inline BackhaulSetting Backhaul() { return BackhaulSetting{}; }
inline BackhaulSTASetting BackhaulSTA() { return BackhaulSTASetting{}; }
inline std::vector<BackhaulSTAStatus> BackhaulSTAStatuses() { return {BackhaulSTAStatus{}}; }
inline GlobalCapability Global() { return GlobalCapability{}; }
inline CountryCodeCapability CountryCapability() { return CountryCodeCapability{}; }
inline CountryCodeCapability RemoteCountryCapability()
{
    CountryCodeCapability capability{};
    capability.is_immutable = true;
    return capability;
}
inline CountryCodeSetting Country()
{
    CountryCodeSetting setting{};
    setting.country_code = CountryCode::GB;
    return setting;
}
inline std::set<int> IDs() { return {1, 2, 101}; }
inline std::set<int> ActivatedIDs() { return {1}; }
inline std::map<int, std::set<std::string>> TopoInterfaces() { return {{1, {"wlan101"}}}; }
constexpr int kNewNetworkID = 3;
constexpr int kNewProfileID = 4;
constexpr const char* kContext = "main";
}  // namespace canned

class RecordingManager : public WifiManager {
public:
    // Each call as "Name(arg,arg)", oldest first.
    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }
    // Every later call runs `thrower` after it is recorded (empty: none).
    void FailWith(std::function<void()> thrower)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        thrower_ = std::move(thrower);
    }
    // Every later call runs `hook` with its text after it is recorded and
    // before any thrower, on the thread that called (empty: none).
    void SetCallHook(std::function<void(const std::string&)> hook)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callHook_ = std::move(hook);
    }
    void SetRecording(bool on) { recording_ = on; }
    // What OnDeviceBlock answers: whether the address was newly blocked.
    std::atomic<bool> newlyBlocked{true};
    // What GetNetlinkInterfaces answers.
    void SetNetlinkInterfaces(std::set<std::string> names)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        netlinkInterfaces_ = std::move(names);
    }

    std::vector<NetworkCapability> GetNetworkCapabilities() const override
    {
        return R(canned::NetworkCapabilities(), "GetNetworkCapabilities");
    }
    std::map<int, std::set<std::string>> GetNetworkInterfaces() const override
    {
        return R(canned::NetworkInterfaces(), "GetNetworkInterfaces");
    }
    std::vector<NetworkSetting> GetNetworks() const override { return R(canned::Networks(), "GetNetworks"); }
    int CreateNetwork(const NetworkCreateInput& input) override
    {
        return R(canned::kNewNetworkID, "CreateNetwork", input);
    }
    void DeleteNetworks(const std::set<int>& ids) override { V("DeleteNetworks", ids); }
    void ModifyNetworks(const std::vector<NetworkSetting>& networks) override { V("ModifyNetworks", networks); }
    void ModifyNetworkNames(const std::map<int, std::string>& names) override { V("ModifyNetworkNames", names); }
    void UpdateSchedule(Util::ScheduleMode mode) override { V("UpdateSchedule", mode); }
    std::map<int, std::vector<ScheduleStatus>> GetScheduleStatus() const override
    {
        return R(canned::ScheduleStatuses(), "GetScheduleStatus");
    }
    void RotatePassword(const RotatePwdInput& input) override { V("RotatePassword", input); }
    void WPS_ERConfig(const WPS_ERConfigInput& input) override { V("WPS_ERConfig", input); }
    std::vector<DeviceInfo> GetDeviceInfos() const override { return R(canned::DeviceInfos(), "GetDeviceInfos"); }
    bool IsAllNetworkAPDisabled() const override { return R(true, "IsAllNetworkAPDisabled"); }

    std::vector<RadioCapability> GetRadioCapabilities() const override
    {
        return R(canned::RadioCapabilities(), "GetRadioCapabilities");
    }
    std::vector<RadioStatus> GetRadioStatuses() override { return R(canned::RadioStatuses(), "GetRadioStatuses"); }
    std::vector<RadioStatusSimple> GetRadioStatusesSimple() override
    {
        return R(canned::RadioStatusesSimple(), "GetRadioStatusesSimple");
    }
    std::vector<RadioIfStatus> GetRadioIfStatuses() override
    {
        return R(canned::RadioIfStatuses(), "GetRadioIfStatuses");
    }
    std::vector<RadioSetting> GetRadios() const override { return R(canned::Radios(), "GetRadios"); }
    void ModifyRadios(const std::vector<RadioSetting>& radios) override { V("ModifyRadios", radios); }
    std::map<std::string, Util::RadioFrequency> GetInterfaceRadioMap() const override
    {
        return R(canned::InterfaceRadioMap(), "GetInterfaceRadioMap");
    }
    bool IsPureDualBandConversionNeeded() const override { return R(false, "IsPureDualBandConversionNeeded"); }
    RadioConversionInfo GetRadioConversionInfo() const override
    {
        return R(canned::ConversionInfo(), "GetRadioConversionInfo");
    }

    std::vector<ScanResult> GetScanResults(Util::RadioFrequency band) const override
    {
        return R(canned::ScanResults(), "GetScanResults", band);
    }
    std::vector<StationSetting> GetStations() const override { return R(canned::Stations(), "GetStations"); }
    std::vector<StationStatus> GetStationStatuses() const override
    {
        return R(canned::StationStatuses(), "GetStationStatuses");
    }
    std::map<Util::RadioFrequency, std::string> GetStationInterfaces() const override
    {
        return R(canned::StationInterfaces(), "GetStationInterfaces");
    }
    void ModifyStation(const StationSetting& setting) override { V("ModifyStation", setting); }
    void ReconnectAllSTA() override { V("ReconnectAllSTA"); }

    BackhaulSetting GetBackhaul() const override { return R(canned::Backhaul(), "GetBackhaul"); }
    std::map<Util::RadioFrequency, std::string> GetBackhaulInterfaces() const override
    {
        return R(canned::BackhaulInterfaces(), "GetBackhaulInterfaces");
    }
    void ModifyBackhaul(const BackhaulInput& input, bool scan) override { V("ModifyBackhaul", input, scan); }
    BackhaulSTASetting GetBackhaulSTA() const override { return R(canned::BackhaulSTA(), "GetBackhaulSTA"); }
    std::map<Util::RadioFrequency, std::string> GetBackhaulSTAInterfaces() const override
    {
        return R(canned::BackhaulSTAInterfaces(), "GetBackhaulSTAInterfaces");
    }
    std::vector<BackhaulSTAStatus> GetBackhaulSTAStatuses() const override
    {
        return R(canned::BackhaulSTAStatuses(), "GetBackhaulSTAStatuses");
    }
    void ModifyBackhaulSTA(const BackhaulSTAInput& input) override { V("ModifyBackhaulSTA", input); }
    void EnableScan(Util::ScanType type) override { V("EnableScan", type); }

    WPSInfo GetWPSInfo() const override { return R(canned::WpsInfo(), "GetWPSInfo"); }
    WPS_AP_PINInfo GetWPS_AP_PIN() const override { return R(canned::ApPin(), "GetWPS_AP_PIN"); }
    WPS_AP_PINInfo RefreshWPS_AP_PIN() override { return R(canned::NewApPin(), "RefreshWPS_AP_PIN"); }
    std::vector<WPSStatus> GetWPSStatuses() const override { return R(canned::WpsStatuses(), "GetWPSStatuses"); }
    bool IsWPSEnabled() const override { return R(true, "IsWPSEnabled"); }
    bool IsWPS_PBCAvailable(const WPSInfo& info) const override { return R(true, "IsWPS_PBCAvailable", info); }
    void TriggerWPSConnected(const std::string& ifname) const override { V("TriggerWPSConnected", ifname); }
    void EnableWPS(bool enable) override { V("EnableWPS", enable); }
    void EnableWPS_AP_PIN(bool enable) override { V("EnableWPS_AP_PIN", enable); }
    void ModifyWPSInfo(const WPSInfo& info) override { V("ModifyWPSInfo", info); }
    void SetWPS_PBC(const WPSInfo& info) override { V("SetWPS_PBC", info); }
    void SetWPSClientPIN(const std::string& pin) override { V("SetWPSClientPIN", pin); }

    std::vector<MACFilterProfile> GetMACFilterProfiles() const override
    {
        return R(canned::Profiles(), "GetMACFilterProfiles");
    }
    int CreateMACFilterProfile(const MACFilterProfile& profile, bool applyToAll) override
    {
        return R(canned::kNewProfileID, "CreateMACFilterProfile", profile, applyToAll);
    }
    void ModifyMACFilterProfile(const MACFilterProfile& profile) override { V("ModifyMACFilterProfile", profile); }
    void DeleteMACFilterProfiles(const std::set<int>& ids) override { V("DeleteMACFilterProfiles", ids); }
    MACFilterGlobal GetMACFilterGlobal() const override { return R(canned::FilterGlobal(), "GetMACFilterGlobal"); }
    void SetMACFilterGlobal(const MACFilterGlobal& filter) override { V("SetMACFilterGlobal", filter); }

    void ModifyMeshInfo(const MeshInfo& info) override { V("ModifyMeshInfo", info); }
    void SwapBackhaulBand(bool swapped) override { V("SwapBackhaulBand", swapped); }
    bool IsBackhaulBandSwapped() const override { return R(true, "IsBackhaulBandSwapped"); }
    void SyncWifi(const CountryCodeSetting& country, const std::vector<RadioSetting>& radios,
                  const std::vector<NetworkSetting>& networks, const WPSSetting& wps,
                  const MACFilterGlobal& macFilterGlobal, const std::vector<MACFilterProfile>& profiles) override
    {
        V("SyncWifi", country, radios, networks, wps, macFilterGlobal, profiles);
    }
    bool IsWifiAdjustNeeded() const override { return R(false, "IsWifiAdjustNeeded"); }

    void TriggerHardwareButton() override { V("TriggerHardwareButton"); }
    void RestartNetworks(bool restart) override { V("RestartNetworks", restart); }
    void ModifyLogLevel(Util::LogLevel level) override { V("ModifyLogLevel", level); }
    GlobalCapability GetGlobalCapability() const override { return R(canned::Global(), "GetGlobalCapability"); }
    CountryCodeCapability GetCountryCodeCapability() override
    {
        return R(canned::CountryCapability(), "GetCountryCodeCapability");
    }
    CountryCodeCapability GetRemoteCountryCodeCapability(const std::string& serial,
                                                         const Util::SupportedModel& model) override
    {
        return R(canned::RemoteCountryCapability(), "GetRemoteCountryCodeCapability", serial, model);
    }
    void SetCountryCodeSetting(const CountryCodeSetting& setting) override { V("SetCountryCodeSetting", setting); }
    CountryCodeSetting GetCountryCodeSetting() const override { return R(canned::Country(), "GetCountryCodeSetting"); }

    std::set<int> GetIDsForTopo(const std::string& context) const override
    {
        return R(canned::IDs(), "GetIDsForTopo", context);
    }
    std::set<int> GetActivatedIDsForTopo() const override
    {
        return R(canned::ActivatedIDs(), "GetActivatedIDsForTopo");
    }
    std::map<int, std::set<std::string>> GetInterfacesForTopo() const override
    {
        return R(canned::TopoInterfaces(), "GetInterfacesForTopo");
    }
    std::string GetContextForTopo() const override { return R(std::string(canned::kContext), "GetContextForTopo"); }
    void SetContextForTopo(const std::string& context) override { V("SetContextForTopo", context); }
    void ActivateForTopo(const NetworkActivateInput& input) override { V("ActivateForTopo", input); }
    void DeactivateForTopo(int id) override { V("DeactivateForTopo", id); }

    std::set<std::string> GetNetlinkInterfaces() const override
    {
        ++netlinkQueries;
        std::lock_guard<std::mutex> lock(mutex_);
        return netlinkInterfaces_;
    }
    // How often the interfaces to watch were asked for.
    mutable std::atomic<int> netlinkQueries{0};
    void OnDeviceAssociate(const Util::MACAddress& mac) override { V("OnDeviceAssociate", mac); }
    void OnDeviceDeassociate(const Util::MACAddress& mac) override { V("OnDeviceDeassociate", mac); }
    bool OnDeviceBlock(const Util::MACAddress& mac) override { return R(newlyBlocked.load(), "OnDeviceBlock", mac); }
    void OnPreCACCompleted() override { V("OnPreCACCompleted"); }

private:
    template <class... Args>
    void V(const char* name, const Args&... args) const
    {
        std::function<void()> thrower;
        std::function<void(const std::string&)> hook;
        std::string text;
        if (recording_) {
            text = std::string(name) + "(";
            bool first = true;
            ((text += (first ? "" : ","), text += ArgText(args), first = false), ...);
            text += ")";
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.push_back(text);
            thrower = thrower_;
            hook = callHook_;
        }
        if (hook) hook(text);
        if (thrower) thrower();
    }
    template <class Result, class... Args>
    Result R(Result result, const char* name, const Args&... args) const
    {
        V(name, args...);
        return result;
    }

    mutable std::mutex mutex_;
    mutable std::vector<std::string> calls_;
    std::function<void()> thrower_;
    std::function<void(const std::string&)> callHook_;
    std::atomic<bool> recording_{true};
    std::set<std::string> netlinkInterfaces_;
};

// The server on the recording manager; keeps what the base class is told
// about failed methods.
class TestServer : public DBusWifiServer {
public:
    TestServer() : DBusWifiServer([] { return std::make_unique<RecordingManager>(); }) {}
    ~TestServer() override { StopBackgroundWork(); }

    RecordingManager& Manager() const { return static_cast<RecordingManager&>(GetManager()); }
    using DBusWifiServer::GetNetlinkReceiver;

    void OnMethodCallbackError(const kest::dbus::DbusError& error, const std::string& method) const override
    {
        Note("DbusError " + method + " " + std::to_string(error.code().value()) + " " + error.what());
        DBusWifiServer::OnMethodCallbackError(error, method);
    }
    void OnMethodCallbackError(const std::exception& error, const std::string& method) const override
    {
        std::string kind = dynamic_cast<const std::runtime_error*>(&error) != nullptr ? "runtime_error" : "exception";
        Note(kind + " " + method + " " + error.what());
        DBusWifiServer::OnMethodCallbackError(error, method);
    }
    std::vector<std::string> Errors() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

    void OnNameAcquired(GDBusConnection* connection) override
    {
        DBusWifiServer::OnNameAcquired(connection);
        acquired = true;
    }
    std::atomic<bool> acquired{false};

private:
    void Note(const std::string& text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(text);
    }

    mutable std::mutex mutex_;
    mutable std::vector<std::string> errors_;
};

// Runs a server's loop on a thread of its own; stops it before the bus goes.
class LoopThread {
public:
    explicit LoopThread(kest::dbus::DbusServer& server) : server_(server)
    {
        thread_ = std::thread([this] { server_.StartLoop(); });
    }
    ~LoopThread() { Stop(); }
    void Stop()
    {
        if (thread_.joinable()) {
            server_.StopLoop();
            thread_.join();
        }
    }

private:
    kest::dbus::DbusServer& server_;
    std::thread thread_;
};

// A bus client of the test's own: a private GDBus connection to the system
// bus that subscribes to the service's signals and logs every message it
// receives ("signal OnNetworkChange", "return", "error <name>").
class BusClient {
public:
    // `subscribe`: whether the service's signals are delivered to it.
    explicit BusClient(bool subscribe = true);
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    struct Reply {
        GVariant* value = nullptr;  // the out-arguments tuple, or null on error
        std::string errorName;      // the remote D-Bus error name
        int errorCode = -1;         // the GError code as GDBus maps it back
        bool gdbusDomain = false;   // whether the GError is in G_DBUS_ERROR
        std::string message;        // the error text without the remote name
        ~Reply();
        Reply() = default;
        Reply(Reply&& other) noexcept;
        Reply& operator=(Reply&&) = delete;
        Reply(const Reply&) = delete;
    };
    // Calls a method of the service; `args` is a tuple (floating is sunk).
    Reply Call(const std::string& method, GVariant* args = nullptr, int timeoutMs = 20000);
    // Every message received since the last Take, in arrival order.
    std::vector<std::string> Take();
    // The payload of every MAC-address-block signal received since the
    // last Take, as bytes.
    std::vector<std::string> TakeBlockPayloads();
    // Waits until `entry` has been received (without taking anything).
    bool WaitFor(const std::string& entry, std::chrono::milliseconds timeout = kBusWait);
    // Adds an entry of the test's own to the log, so that what the manager
    // was asked and what the bus delivered share one journal.
    void Note(const std::string& entry);
    // A round trip to the service's connection that its message loop takes
    // no part in (GDBus answers a peer's ping on its own): returns once every
    // message the service sent before has been received and logged, even
    // while the service's loop is busy inside a method. The reply is logged
    // as "ping". False when it failed.
    bool Sync();

    GDBusConnection* Connection() const { return connection_; }

private:
    static GDBusMessage* Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self);

    // The filter runs on GDBus's worker thread, handed over inside GLib,
    // where no thread checker sees it: this flag, set once every member
    // stands, makes that hand-over visible.
    std::atomic<bool> ready_{false};
    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
    std::mutex mutex_;
    std::vector<std::string> log_;
    std::vector<std::string> blockPayloads_;
};

// "ay" from bytes, as a floating value.
GVariant* Ay(const std::string& bytes);
// The bytes of an "ay" value.
std::string BytesOf(GVariant* ay);

// The manager environment, a system bus with the service's policy, initctl
// and a synchronised clock; the test makes the server.
class WifiServerTest : public kest::test::manager::ManagerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the server on the recording manager and runs its loop until
    // the name is owned.
    void StartServer(const std::function<void(TestServer&)>& beforeLoop = {});
    void StopServer();

    std::unique_ptr<kest::test::DbusSystemBus> bus_;
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<LoopThread> loop_;
};

}  // namespace kest::test::wifiserver
