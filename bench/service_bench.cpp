// The Wi-Fi service (the host program kestwifid) against the bare GDBus
// service, on one private bus, called through one client connection: the
// time of a GetNetworks call, the start-up time to the bus name, and the
// resident memory after start and after many calls.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench_registry.hpp"
#include "dbus/binary_archive.hpp"
#include "records/record_serialization.hpp"
#include "sample_networks.hpp"
#include "service_harness.hpp"
#include "support/dbus_system_bus.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace kest::bench {
namespace {

using namespace std::chrono_literals;

constexpr char kWifiBusName[] = "com.kestrova.wifi";
constexpr char kBareBusName[] = "com.kestrova.wifi.bare";
constexpr char kBareBytesPath[] = "/tmp/bare-networks.bin";

// The bare service gets the same rights on the bus as the Wi-Fi service.
constexpr char kBarePolicy[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <policy user="root">
    <allow own="com.kestrova.wifi.bare"/>
    <allow send_destination="com.kestrova.wifi.bare"/>
  </policy>
</busconfig>
)";

enum Kind { kWifid = 0, kBare = 1 };
constexpr std::array<const char*, 2> kLabels{"kestwifid", "bare"};

bool g_without_wifid = false;

bool WifidBuilt() {
    return !g_without_wifid && KEST_WIFID_PATH[0] != '\0' && access(KEST_WIFID_PATH, X_OK) == 0;
}

// Turns the sandbox into the simulated router the Wi-Fi service runs on
// (factory files, radios, stubs of the vendor tools, hostapd, the system bus
// with the service's policy). The bare service's policy is put in place
// first, so that the bus reads it when it starts.
void SetUpRouter() {
    kest::test::MakeDirs("/etc/dbus-1/system.d");
    kest::test::WriteFile("/etc/dbus-1/system.d/kest-bare-wifi.conf", kBarePolicy);
    const auto r = kest::test::RunProgram({"/bin/sh", KEST_SETUP_ROUTER, "--build-dir", KEST_BENCH_BUILD_DIR},
                                          std::chrono::seconds(60));
    if (r.exit_code != 0) throw std::runtime_error("the simulated router could not be set up: " + r.output);
}

// The bus, the client, the services and the bytes the bare service returns,
// made when the first service benchmark runs.
class Environment {
public:
    // A failed set-up is not retried: the sandbox is half made, and the
    // first error is the one that explains it.
    static Environment& Get() {
        if (!failure_.empty()) throw std::runtime_error(failure_);
        if (!instance_) {
            try {
                instance_.reset(new Environment());
            } catch (const std::exception& e) {
                failure_ = e.what();
                throw;
            }
        }
        return *instance_;
    }
    static void Shutdown() { instance_.reset(); }

    ~Environment() {
        // Services first: the bus must outlive their connections.
        for (auto& p : processes_) p.Stop();
    }

    BusClient& client() { return client_; }
    const ServiceLaunch& launch(Kind k) const { return launches_[k]; }
    ServiceProcess& process(Kind k) { return processes_[k]; }
    const std::string& expected_bytes() const { return bytes_; }

    // Starts the service unless it runs; waits until it owns its name.
    void EnsureRunning(Kind k) {
        if (processes_[k].Running()) return;
        NameWatch watch(client_, launches_[k].bus_name);
        processes_[k].Start(launches_[k]);
        if (!watch.WaitFor(true, 10s)) {
            const std::string log = processes_[k].LogTail();
            processes_[k].Stop();
            throw std::runtime_error(launches_[k].label + " did not own " + launches_[k].bus_name + ": " + log);
        }
    }

    void StopAll() {
        for (int k : {kWifid, kBare}) {
            if (!processes_[k].Running()) continue;
            NameWatch watch(client_, launches_[k].bus_name);
            processes_[k].Stop();
            watch.WaitFor(false, 5s);
        }
    }

private:
    Environment()
        : bus_(MakeBus()),
          launches_{ServiceLaunch{kLabels[kWifid], {KEST_WIFID_PATH}, kWifiBusName, WifidEnvironment()},
                 ServiceLaunch{kLabels[kBare], {KEST_BARE_SERVICE_PATH, kBareBusName, kBareBytesPath}, kBareBusName,
                             {}}} {
        if (WifidBuilt()) {
            EnsureRunning(kWifid);
            try {
                bytes_ = FiveNetworksFromWifid();
            } catch (const std::exception& e) {
                throw std::runtime_error(std::string(e.what()) + "; its output: " + processes_[kWifid].LogTail());
            }
        } else {
            bytes_ = kest::archive::ToArchiveBytes(SampleNetworks());
        }
        std::ofstream(kBareBytesPath, std::ios::binary) << bytes_;
    }

    // The driver stand-in is preloaded, so in an AddressSanitizer build the
    // sanitizer's runtime is not the first library of the process: that
    // build must be told it is so on purpose (the options of the run kept).
    static std::vector<std::string> WifidEnvironment() {
        const char* options = std::getenv("ASAN_OPTIONS");
        std::string asan = "ASAN_OPTIONS=";
        if (options != nullptr && options[0] != '\0') asan += std::string(options) + ":";
        return {"LD_PRELOAD=" KEST_FAKE_QCA_PATH, asan + "verify_asan_link_order=0"};
    }

    // Brings the Wi-Fi service to five networks and returns its answer.
    std::string FiveNetworksFromWifid() {
        using Networks = std::vector<KEST::Wifi::NetworkSetting>;
        std::string bytes = client_.GetNetworks(kWifiBusName, BusClient::kFirstCallTimeoutMs);
        auto count = kest::archive::FromArchiveBytes<Networks>(bytes).size();
        for (; count < static_cast<std::size_t>(kSampleNetworkCount); ++count) {
            KEST::Wifi::NetworkCreateInput input;
            input.name = "Network " + std::to_string(count);
            input.ssid = "Kestrova-" + std::to_string(count);
            input.password = "correct-horse-battery-" + std::to_string(count);
            const std::string arg = kest::archive::ToArchiveBytes(input);
            GVariant* ay = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, arg.data(), arg.size(), 1);
            g_variant_unref(client_.Call(kWifiBusName, "CreateNetwork", g_variant_new_tuple(&ay, 1), "(i)",
                                         BusClient::kFirstCallTimeoutMs));
        }
        bytes = client_.GetNetworks(kWifiBusName, BusClient::kFirstCallTimeoutMs);
        const auto got = kest::archive::FromArchiveBytes<Networks>(bytes).size();
        if (got != static_cast<std::size_t>(kSampleNetworkCount)) {
            throw std::runtime_error("the Wi-Fi service holds " + std::to_string(got) + " networks, not " +
                                     std::to_string(kSampleNetworkCount));
        }
        return bytes;
    }

    // Without the Wi-Fi service, a bus of our own for the bare service; with
    // it, the simulated router's bus.
    static std::unique_ptr<kest::test::DbusSystemBus> MakeBus() {
        if (WifidBuilt()) {
            SetUpRouter();
            return nullptr;
        }
        return std::make_unique<kest::test::DbusSystemBus>(
            std::vector<std::string>{KEST_WIFI_POLICY_PATH},
            std::vector<std::pair<std::string, std::string>>{{"kest-bare-wifi.conf", kBarePolicy}});
    }

    static inline std::unique_ptr<Environment> instance_;
    static inline std::string failure_;
    std::unique_ptr<kest::test::DbusSystemBus> bus_;
    BusClient client_;
    std::array<ServiceLaunch, 2> launches_;
    std::array<ServiceProcess, 2> processes_;
    std::string bytes_;
};

template <class Body>
void Guarded(benchmark::State& state, Body body) {
    try {
        body();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// One GetNetworks call. Both services run during either measurement, so
// each sees the same bus load.
void GetNetworksCall(benchmark::State& state, Kind k) {
    Guarded(state, [&] {
        Environment& env = Environment::Get();
        if (WifidBuilt()) env.EnsureRunning(kWifid);
        env.EnsureRunning(kBare);
        const std::string& name = env.launch(k).bus_name;
        if (env.client().GetNetworks(name, BusClient::kFirstCallTimeoutMs) != env.expected_bytes()) {
            throw std::runtime_error(env.launch(k).label + " did not return the expected bytes");
        }
        const double cpu_before = env.process(k).CpuSeconds();
        for (auto _ : state) {
            std::string bytes = env.client().GetNetworks(name);
            benchmark::DoNotOptimize(bytes.data());
        }
        // The service's own CPU time per call: steadier than the wall time
        // on a busy machine, and where its cost shows first.
        const double cpu = env.process(k).CpuSeconds() - cpu_before;
        state.counters["service_cpu_us"] =
            benchmark::Counter(cpu * 1e6 / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
        state.counters["bytes"] = static_cast<double>(env.expected_bytes().size());
    });
}

// From spawning the program to the bus announcing its new owner; the stop
// between two starts is not timed.
void StartUp(benchmark::State& state, Kind k) {
    Guarded(state, [&] {
        Environment& env = Environment::Get();
        env.StopAll();
        NameWatch watch(env.client(), env.launch(k).bus_name);
        ServiceProcess& process = env.process(k);
        for (auto _ : state) {
            const auto spawned = process.Start(env.launch(k));
            if (!watch.WaitFor(true, 10s)) {
                const std::string log = process.LogTail();
                process.Stop();
                throw std::runtime_error(env.launch(k).label + " did not own its name: " + log);
            }
            state.SetIterationTime(std::chrono::duration<double>(watch.changed_at() - spawned).count());
            process.Stop();
            if (!watch.WaitFor(false, 5s)) throw std::runtime_error("the name stayed owned after the stop");
        }
    });
}

// Resident memory of a fresh process: once it answers its first call and has
// settled, after a tenth of the calls, and after all of them.
void Memory(benchmark::State& state, Kind k, int calls) {
    Guarded(state, [&] {
        Environment& env = Environment::Get();
        for (auto _ : state) {
            env.StopAll();
            env.EnsureRunning(k);
            ServiceProcess& process = env.process(k);
            const std::string& name = env.launch(k).bus_name;
            // Started means answering: the Wi-Fi service takes calls once
            // its start-up steps are done.
            env.client().GetNetworks(name, BusClient::kFirstCallTimeoutMs);
            std::this_thread::sleep_for(100ms);
            const long start = process.RssKib();
            const long private_start = process.PrivateKib();
            for (int i = 0; i < calls / 10; ++i) env.client().GetNetworks(name);
            const long warm = process.RssKib();
            for (int i = calls / 10; i < calls; ++i) env.client().GetNetworks(name);
            const long end = process.RssKib();
            if (start < 0 || warm < 0 || end < 0) throw std::runtime_error("no resident set size of the service");
            state.counters["rss_start_kib"] = static_cast<double>(start);
            state.counters["rss_end_kib"] = static_cast<double>(end);
            state.counters["growth_kib"] = static_cast<double>(end - warm);
            state.counters["private_start_kib"] = static_cast<double>(private_start);
            state.counters["private_end_kib"] = static_cast<double>(process.PrivateKib());
            env.StopAll();
        }
    });
}

}  // namespace

void RegisterServiceBenchmarks(const Options& options) {
    g_without_wifid = options.without_wifid;
    for (Kind k : {kWifid, kBare}) {
        const std::string label = kLabels[k];
        if (k == kWifid && !WifidBuilt()) {
            for (const char* group : {"service/", "startup/", "memory/"}) {
                NotMeasured(group + label, options.without_wifid ? "left out (--without-wifid)" : "host program not built");
            }
            continue;
        }
        Apply(options, benchmark::RegisterBenchmark(("service/" + label).c_str(),
                                                    [k](benchmark::State& s) { GetNetworksCall(s, k); }))
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        Apply(options, benchmark::RegisterBenchmark(("startup/" + label).c_str(),
                                                    [k](benchmark::State& s) { StartUp(s, k); }))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        const int calls = options.memory_calls;
        benchmark::RegisterBenchmark(("memory/" + label).c_str(),
                                     [k, calls](benchmark::State& s) { Memory(s, k, calls); })
            ->Iterations(1)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

void ShutdownServiceBenchmarks() { Environment::Shutdown(); }

}  // namespace kest::bench
