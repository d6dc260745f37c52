// Wired node discovery: a scan of 16 nodes by the controller's scanner
// against one raw multicast round with the same sealing work. Each node is
// a network namespace behind a veth on a bridge of its own and runs two
// processes: the real node responder and a raw node (plain UDP and
// libsodium) that seals a reply of the same size. The raw controller sends
// its public key to ff02::1 and opens the 16 sealed replies; the scanner
// does the same through its threads, framing, field streams and checks.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_registry.hpp"
#include "kestmesh/scan_wired/cap_scan_sender.hpp"
#include "kestmesh/scan_wired/message_serializer.hpp"
#include "kestwificlient/wifi_client.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace kest::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace Scan = KEST::MESH::SDK::ScanWired;
namespace KW = KEST::Wifi;

constexpr int kNodes = 16;
// Names of its own: the simulated router of the service benchmarks has a
// br0 in the same namespace.
constexpr char kBridge[] = "scanbr0";
constexpr unsigned short kRawPort = 7793;
// Nodes answer at most 10 probes a second (burst 10): rounds are spaced so
// that every probe is answered.
constexpr auto kRoundGap = 110ms;

struct AnyRegion : KW::WifiClient {
    KW::CountryCodeSetting GetCountryCodeSetting() override { return {static_cast<KW::CountryCode>(181)}; }
    KW::CountryCodeCapability GetCountryCodeCapability() override { return {}; }
};
struct UnlockedRemotes : KW::WifiClientForMesh {
    KW::CountryCodeCapability GetRemoteCountryCodeCapability(const std::string&,
                                                             const KW::Util::SupportedModel&) override {
        return {};
    }
};

void Ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = kest::test::RunProgram(argv);
    if (r.exit_code != 0) throw std::runtime_error("ip " + args[0] + " " + args[1] + ": " + r.output);
}

std::string ReadOrEmpty(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The plaintext a real node seals: its response's field stream.
std::size_t ResponsePlaintextSize() {
    ether_addr mac{};
    in6_addr address{};
    inet_pton(AF_INET6, "fe80::ff:fe00:10", &address);
    Scan::ResponsePacket packet("KestOS", "kestrova_dakota_hx3520bn", "SN-NODE10", "", 1010, 3, mac, address, 5010,
                                123456);
    return Scan::MessageSerializer<Scan::ResponsePacket>::Serialize(packet)->size();
}

class Segment {
public:
    // A failed set-up is not retried: the links are half made, and the
    // first error is the one that explains it.
    static Segment& Get() {
        if (!failure_.empty()) throw std::runtime_error(failure_);
        if (!instance_) {
            try {
                instance_.reset(new Segment());
            } catch (const std::exception& e) {
                failure_ = e.what();
                throw;
            }
        }
        return *instance_;
    }
    static void Shutdown() { instance_.reset(); }

    ~Segment() {
        nodes_.clear();
        KW::WifiClientFactory::SetInstance(nullptr);
        KW::WifiClientFactoryForMesh::SetInstance(nullptr);
    }

private:
    Segment() {
        if (sodium_init() < 0) throw std::runtime_error("sodium_init");
        kest::test::WriteFile("/proc/sys/net/ipv6/conf/default/accept_dad", "0");
        Ip({"link", "add", kBridge, "type", "bridge", "mcast_snooping", "0"});
        Ip({"link", "set", kBridge, "up"});
        const std::string plaintext = std::to_string(ResponsePlaintextSize());
        for (int n = 1; n <= kNodes; ++n) {
            const std::string ns = "node" + std::to_string(n);
            char mac[32];
            std::snprintf(mac, sizeof mac, "02:00:00:00:00:%02x", n);
            Ip({"netns", "add", ns});
            Ip({"netns", "exec", ns, "/usr/sbin/sysctl", "-qw", "net.ipv6.conf.default.accept_dad=0"});
            Ip({"link", "add", "scan" + std::to_string(n), "type", "veth", "peer", "name", "eth0", "netns", ns});
            Ip({"-n", ns, "link", "set", "eth0", "address", mac});
            Ip({"link", "set", "scan" + std::to_string(n), "master", kBridge, "up"});
            Ip({"-n", ns, "link", "set", "lo", "up"});
            Ip({"-n", ns, "link", "set", "eth0", "up"});
            Start(n, "real", {KEST_SCAN_NODE, "eth0", "SN-NODE" + std::to_string(n), "kestrova_dakota_hx3520bn",
                              std::to_string(1000 + n), "3", std::to_string(5000 + n)});
            Start(n, "raw", {KEST_RAW_SCAN_NODE, std::to_string(kRawPort), plaintext});
        }
        for (int n = 1; n <= kNodes; ++n) {
            for (const char* kind : {"real", "raw"}) {
                const std::string log = "/tmp/node" + std::to_string(n) + "-" + kind + ".log";
                const bool up = kest::test::WaitUntil(
                    [&] {
                        const std::string text = ReadOrEmpty(log);
                        return text.find("listening") != std::string::npos || text.find("ready") != std::string::npos;
                    },
                    5s);
                if (!up) throw std::runtime_error(std::string(kind) + " node " + std::to_string(n) + ": " + ReadOrEmpty(log));
            }
        }
        // The controller's own link-local address must be ready before it
        // can send from it.
        if (!kest::test::WaitUntil([] { return LinkLocalReady(kBridge); }, 3s)) {
            throw std::runtime_error(std::string(kBridge) + " has no link-local address");
        }
        KW::WifiClientFactory::SetInstance(std::make_shared<AnyRegion>());
        KW::WifiClientFactoryForMesh::SetInstance(std::make_shared<UnlockedRemotes>());
    }

    static bool LinkLocalReady(const std::string& ifname) {
        const std::string text = ReadOrEmpty("/proc/net/if_inet6");
        std::istringstream lines(text);
        std::string address, index, prefix, scope, flags, name;
        while (lines >> address >> index >> prefix >> scope >> flags >> name) {
            // scope 20: link; flag 0x40: tentative.
            if (name == ifname && scope == "20" && (std::stoul(flags, nullptr, 16) & 0x40) == 0) return true;
        }
        return false;
    }

    void Start(int n, const char* kind, std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"/usr/sbin/ip", "netns", "exec", "node" + std::to_string(n)});
        nodes_.push_back(std::make_unique<kest::test::Background>(
            argv, "/tmp/node" + std::to_string(n) + "-" + kind + ".log"));
    }

    static inline std::unique_ptr<Segment> instance_;
    static inline std::string failure_;
    std::vector<std::unique_ptr<kest::test::Background>> nodes_;
};

template <class Body>
void Guarded(benchmark::State& state, Body body) {
    try {
        body();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

// From the start of a scan until all 16 nodes are filed.
void ScannerRound(benchmark::State& state) {
    Guarded(state, [&] {
        Segment::Get();
        Scan::CAPScanSender scanner(kBridge, "unused");
        for (auto _ : state) {
            const auto start = Clock::now();
            scanner.StartScan();
            while (scanner.GetScanResult().size() < static_cast<std::size_t>(kNodes)) {
                if (Clock::now() - start > 3s) {
                    throw std::runtime_error("scan found " + std::to_string(scanner.GetScanResult().size()) +
                                             " of " + std::to_string(kNodes) + " nodes");
                }
                std::this_thread::sleep_for(20us);
            }
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
            scanner.StopScan();
            std::this_thread::sleep_for(kRoundGap);
        }
    });
}

// From a fresh key pair to 16 opened replies, on one plain UDP socket.
void RawRound(benchmark::State& state) {
    Guarded(state, [&] {
        Segment::Get();
        const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int index = static_cast<int>(if_nametoindex(kBridge));
        setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
        sockaddr_in6 group{};
        group.sin6_family = AF_INET6;
        group.sin6_port = htons(kRawPort);
        group.sin6_scope_id = static_cast<uint32_t>(index);
        inet_pton(AF_INET6, "ff02::1", &group.sin6_addr);
        std::vector<unsigned char> datagram(4096), opened(4096);
        try {
            for (auto _ : state) {
                const auto start = Clock::now();
                unsigned char pk[crypto_box_PUBLICKEYBYTES], sk[crypto_box_SECRETKEYBYTES];
                crypto_box_keypair(pk, sk);
                if (sendto(fd, pk, sizeof pk, 0, reinterpret_cast<sockaddr*>(&group), sizeof group) != sizeof pk) {
                    throw std::runtime_error("cannot send the raw probe");
                }
                int answered = 0;
                while (answered < kNodes) {
                    pollfd p{fd, POLLIN, 0};
                    if (poll(&p, 1, 3000) != 1) {
                        throw std::runtime_error("raw round got " + std::to_string(answered) + " of " +
                                                 std::to_string(kNodes) + " replies");
                    }
                    const ssize_t n = recv(fd, datagram.data(), datagram.size(), 0);
                    if (n < static_cast<ssize_t>(crypto_box_SEALBYTES)) continue;
                    if (crypto_box_seal_open(opened.data(), datagram.data(), static_cast<unsigned long long>(n), pk,
                                             sk) == 0) {
                        ++answered;
                    }
                }
                state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
                sodium_memzero(sk, sizeof sk);
                std::this_thread::sleep_for(kRoundGap);
            }
        } catch (...) {
            close(fd);
            throw;
        }
        close(fd);
    });
}

}  // namespace

void RegisterWiredScanBenchmarks(const Options& options) {
    const int rounds = options.smoke ? 1 : 20;
    for (auto [name, fn] : {std::pair{"scan/scanner", &ScannerRound}, std::pair{"scan/raw", &RawRound}}) {
        benchmark::RegisterBenchmark(name, fn)->Iterations(rounds)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
}

void ShutdownWiredScanBenchmarks() { Segment::Shutdown(); }

}  // namespace kest::bench
