#pragma once
// Running a D-Bus service under measurement and calling it: the one client
// connection that both services are called through, a watch of bus-name
// ownership that times start-up, and the service process itself.
#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kest::bench {

inline constexpr char kWifiObjectPath[] = "/com/kestrova/wifi/v1";
inline constexpr char kWifiInterface[] = "com.kestrova.wifi.Wifi";

// A private connection to the system bus. It does not end the process when
// the bus goes away, unlike the shared one.
class BusClient {
public:
    BusClient();
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    // The bytes of one GetNetworks reply; throws std::runtime_error on a
    // D-Bus error or when no reply came within timeout_ms.
    std::string GetNetworks(const std::string& bus_name, int timeout_ms = kCallTimeoutMs);
    // Calls a method of the Wi-Fi interface; throws on a D-Bus error.
    GVariant* Call(const std::string& bus_name, const char* method, GVariant* args, const char* reply_type,
                   int timeout_ms = kCallTimeoutMs);

    static constexpr int kCallTimeoutMs = 5000;
    // The Wi-Fi service answers once its start-up steps (vendor tools,
    // hostapd) are done, which on a loaded machine can take many seconds.
    static constexpr int kFirstCallTimeoutMs = 60000;
    bool HasOwner(const std::string& bus_name);
    GDBusConnection* connection() const { return connection_; }

private:
    GDBusConnection* connection_ = nullptr;
};

// Follows the owner of one bus name through NameOwnerChanged; the moment the
// signal is dispatched is the moment the name changed hands, to within a
// wake-up of this thread.
class NameWatch {
public:
    NameWatch(BusClient& client, const std::string& name);
    ~NameWatch();
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;

    // Waits until the name is owned (or released); false after the timeout.
    bool WaitFor(bool owned, std::chrono::milliseconds timeout);
    std::chrono::steady_clock::time_point changed_at() const { return changed_at_; }

private:
    static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                         gpointer self);

    GDBusConnection* connection_;
    GMainContext* context_;
    guint subscription_ = 0;
    bool owned_ = false;
    std::chrono::steady_clock::time_point changed_at_{};
};

struct ServiceLaunch {
    std::string label;               // "kestwifid", "bare"
    std::vector<std::string> argv;   // argv[0] is an absolute path
    std::string bus_name;
    std::vector<std::string> env;    // "NAME=value" added to this process's environment, replacing NAME
};

// One process of a service, its output in /tmp/<label>.log.
class ServiceProcess {
public:
    ServiceProcess() = default;
    ~ServiceProcess() { Stop(); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Starts the program; returns the moment just before it was spawned.
    std::chrono::steady_clock::time_point Start(const ServiceLaunch& launch);
    // SIGTERM, then SIGKILL after two seconds; reaps it.
    void Stop();
    bool Running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Resident set size of the process in KiB (VmRSS), or -1.
    long RssKib() const;
    // The pages no other process shares (Private_Clean + Private_Dirty of
    // smaps_rollup) in KiB, or -1: what the process costs beyond the
    // libraries it shares with every other program.
    long PrivateKib() const;
    // User and system CPU time of the process (all its threads) in seconds,
    // or -1; clock-tick resolution.
    double CpuSeconds() const;
    // The last lines of its output, for error messages.
    std::string LogTail() const;

private:
    pid_t pid_ = -1;
    std::string log_path_;
};

}  // namespace kest::bench
