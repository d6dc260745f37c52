// The probe sender and the response sender: address checks, the exact probe
// on the wire, sealed responses that open with the controller's key, and the
// size limit at and one past the largest datagram.
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>

#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/message_serializer.hpp"
#include "kestmesh/scan_wired/scan_header.hpp"
#include "kestmesh/scan_wired/scan_sender.hpp"
#include "net_fixture.hpp"
#include "response_fixture.hpp"

using namespace kest::test::wired;
using namespace KEST::MESH::SDK::ScanWired;
using KEST::MESH::SDK::Exception::InvalidArgumentException;
using KEST::MESH::SDK::Exception::RuntimeException;

namespace {

// Any exception other than E escapes the lambda and gtest reports it as uncaught, so the test
// fails either way.
template <typename E, typename F>
void ExpectFailure(F run, const std::string& message)
{
    try {
        run();
        ADD_FAILURE() << "no failure, expected " << message;
    } catch (const E& e) {
        EXPECT_TRUE(EndsWith(e.what(), ": " + message)) << e.what();
    }
}

// Strips the 8-byte header and opens the sealed rest. For a 100-byte datagram the plaintext is 100
// - 8 - 48 = 44 bytes.
Bytes Open(const Bytes& datagram, const Bytes& publicKey, const Bytes& secretKey)
{
    EXPECT_GE(datagram.size(), 8u + crypto_box_SEALBYTES);
    Bytes plain(datagram.size() - 8 - crypto_box_SEALBYTES);
    EXPECT_EQ(crypto_box_seal_open(plain.data(), datagram.data() + 8, datagram.size() - 8, publicKey.data(),
                                   secretKey.data()),
              0);
    return plain;
}

}  // namespace

TEST(WiredScanSender, RefusesGroupsAndSourcesThatAreNotIPv6)
{
    using IP = kest::net::utils::IPAddress;
    ExpectFailure<InvalidArgumentException>([] { WiredScanSender(IP("fe80::1"), IP("::1"), 7783, "lo"); },
                                            "group [fe80::1] is not IPv6 Multicast address");
    ExpectFailure<InvalidArgumentException>([] { WiredScanSender(IP("224.0.0.1"), IP("::1"), 7783, "lo"); },
                                            "group [224.0.0.1] is not IPv6 address");
    ExpectFailure<InvalidArgumentException>([] { WiredScanSender(IP("ff02::1"), IP("10.0.0.1"), 7783, "lo"); },
                                            "source address [10.0.0.1] is not IPv6 address");
    ExpectFailure<InvalidArgumentException>([] { WiredScanSender(IP("ff02::1"), IP("::1"), 7783, "eth9"); },
                                            "Interface [eth9] does not exist");
    // Index 0 is never a valid interface index, so the index overload refuses it.
    ExpectFailure<InvalidArgumentException>([] { WiredScanResponder(IP("fe80::1"), 7784, 0u); },
                                            "Interface with index [0] does not exist");
    ExpectFailure<InvalidArgumentException>([] { WiredScanResponder(IP("10.0.0.1"), 7784, std::string("lo")); },
                                            "Currently does not support IPv4 address");
    ExpectFailure<InvalidArgumentException>([] { WiredScanResponder(IP("not an address"), 7784, std::string("lo")); },
                                            "Address [not an address] not supported");
}

TEST(WiredScanSender, ProbeLeavesFromThePortItIsSentToWithTheExactBytes)
{
    MakePair();
    // Binding the group address and port and joining the group on kp1 lets the capture see the
    // probe as it crosses the veth pair.
    Udp capture("ff02::1", "kp1", 7783);
    capture.Join("ff02::1", "kp1");
    const std::string source = LinkLocal("kp0");
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    // The key holds bytes 0 to 31, so a wrong offset or order in the body would show in the hex
    // comparison.
    WiredScanSender(std::string("ff02::1"), source, 7783, "kp0").SendProbe(ProbePacket(key));
    Bytes datagram;
    sockaddr_in6 from{};
    ASSERT_TRUE(capture.Receive(datagram, &from));
    // The declared length 0x23 = 35 is the 3 bytes before the key plus 32 key bytes. ToHex makes a
    // mismatch readable in the output.
    EXPECT_EQ(ToHex(datagram), ToHex(Cat({Hex("AB CD EF AB 00 01 00 23 C7 20 09"), key})));
    // The probe leaves from port 7783, the same port it is sent to.
    EXPECT_EQ(ntohs(from.sin6_port), 7783);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &from.sin6_addr, text, sizeof(text));
    EXPECT_EQ(std::string(text), source);
}

TEST(WiredScanResponder, SealsToTheProbeKeyWithAFreshEphemeralKeyEachTime)
{
    MakePair();
    const std::string controller = LinkLocal("kp0");
    Udp capture(controller, "kp0", 7784);
    Bytes publicKey(crypto_box_PUBLICKEYBYTES), secretKey(crypto_box_SECRETKEYBYTES);
    crypto_box_keypair(publicKey.data(), secretKey.data());
    const WiredScanResponder responder(controller, 7784, std::string("kp1"));
    responder.Respond(SampleResponse(), publicKey);
    responder.Respond(SampleResponse(), publicKey);
    Bytes first, second;
    ASSERT_TRUE(capture.Receive(first));
    ASSERT_TRUE(capture.Receive(second));
    // The header's length field equals the datagram size minus the 8 header bytes.
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 8),
              *ScanHeader(1, static_cast<unsigned short>(first.size() - 8)).SerializeHeader());
    // Both are sealed to the same key with the same content, yet they differ, because each sealed
    // box uses a new ephemeral key pair.
    EXPECT_NE(first, second);
    EXPECT_EQ(ToHex(Open(first, publicKey, secretKey)), ToHex(Join(SampleResponseObjects())));
    EXPECT_EQ(Open(second, publicKey, secretKey), Open(first, publicKey, secretKey));

    // Sizes 0, 31 and 33 bracket the required 32 bytes and are refused before anything is sent.
    for (std::size_t size : {0u, 31u, 33u}) {
        ExpectFailure<InvalidArgumentException>([&] { responder.Respond(SampleResponse(), Bytes(size, 1)); },
                                                "Invalid key size");
    }
}

TEST(WiredScanResponder, LargestResponseFillsTheDatagramAndOneByteMoreIsRefused)
{
    MakePair();
    const std::string controller = LinkLocal("kp0");
    Udp capture(controller, "kp0", 7784);
    Bytes publicKey(crypto_box_PUBLICKEYBYTES), secretKey(crypto_box_SECRETKEYBYTES);
    crypto_box_keypair(publicKey.data(), secretKey.data());
    const WiredScanResponder responder(controller, 7784, std::string("kp1"));

    auto response = SampleResponse();
    const std::size_t base = MessageSerializer<ResponsePacket>::Serialize(response)->size();
    // os_name grows from 6 bytes to a 2-byte-length EXT body: 2 more prefix bytes.
    response.os_name.assign(8136 - base + 6 - 1, 'x');
    ASSERT_EQ(MessageSerializer<ResponsePacket>::Serialize(response)->size(), 8136u);
    responder.Respond(response, publicKey);
    Bytes datagram;
    ASSERT_TRUE(capture.Receive(datagram));
    // 8136 payload bytes + 48 sealing bytes + 8 header bytes = 8192, the largest datagram allowed.
    EXPECT_EQ(datagram.size(), 8192u);

    response.os_name.push_back('x');
    ExpectFailure<RuntimeException>([&] { responder.Respond(response, publicKey); },
                                    "Packet size [8193] exceed spec upper limit [8192]");
    // One more byte gives 8193 and throws before sending, so nothing arrives within the 200 ms
    // wait.
    EXPECT_FALSE(capture.Receive(datagram, nullptr, 200));
}
