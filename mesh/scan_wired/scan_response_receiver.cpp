/*
 * Receives scan responses. A ScanReceiveLoop reads datagrams from a UDP socket bound to a local
 * IPv6 address and port. Each datagram is checked by CheckDatagram, opened with this receiver's
 * key pair, and parsed into a ResponsePacket for the registered callbacks. The receiver holds its
 * own copy of the secret key and wipes it both when a constructor fails and in the destructor
 * after the loop has been stopped. Start, stop and callback changes go through callMutex.
 */
#include "kestmesh/scan_wired/scan_response_receiver.hpp"

#include <arpa/inet.h>
#include <sodium.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "kest/src_path.hpp"
#include "kestmesh/exception/mesh_exception.hpp"
#include "kestmesh/scan_wired/datagram.hpp"
#include "kestmesh/scan_wired/scan_listener.hpp"

namespace KEST::MESH::SDK::ScanWired {

using Exception::InvalidArgumentException;
using Exception::LogicException;
using Exception::MalformedPacketException;
using Exception::RuntimeException;
using kest::net::utils::IPAddress;

namespace {

ScanReceiveLoop<ResponsePacket>::Texts ReceiverTexts()
{
    // Log texts the loop uses when a response is dropped as malformed.
    return {KEST_SRC, "%s:%d Dropping malformed response packet, reason: %s", false};
}

}  // namespace

WiredScanResponseReceiver::WiredScanResponseReceiver(const IPAddress& localAddress, std::vector<uint8_t> publicKey,
                                                     std::vector<uint8_t> secretKey, unsigned int interfaceIndex,
                                                     unsigned short port)
    : localAddress(localAddress),
      port(port),
      interfaceIndex(interfaceIndex),
      publicKey(std::move(publicKey)),
      secretKey(std::move(secretKey)),
      loop(ReceiverTexts(), [this] { return SocketSetup(); },
           [this](const std::vector<uint8_t>& datagram) { return ParsePacket(datagram); })
{
    // A throwing constructor never runs the destructor, so the secret key is wiped here before the
    // exception is passed on.
    try {
        ScanCheckInterfaceIndex(interfaceIndex, KEST_SRC);
        ValidateKeys();
    } catch (...) {
        sodium_memzero(this->secretKey.data(), this->secretKey.size());
        throw;
    }
}

WiredScanResponseReceiver::WiredScanResponseReceiver(const IPAddress& localAddress, std::vector<uint8_t> publicKey,
                                                     std::vector<uint8_t> secretKey, std::string interfaceName,
                                                     unsigned short port)
    : localAddress(localAddress),
      port(port),
      interfaceIndex(0),
      publicKey(std::move(publicKey)),
      secretKey(std::move(secretKey)),
      loop(ReceiverTexts(), [this] { return SocketSetup(); },
           [this](const std::vector<uint8_t>& datagram) { return ParsePacket(datagram); })
{
    try {
        interfaceIndex = ScanInterfaceIndex(interfaceName, KEST_SRC);
        ValidateKeys();
    } catch (...) {
        sodium_memzero(this->secretKey.data(), this->secretKey.size());
        throw;
    }
}

WiredScanResponseReceiver::~WiredScanResponseReceiver()
{
    // The IO thread reads the keys: stop it before they are wiped.
    try {
        loop.Stop();
    } catch (const std::exception& e) {
        syslog(LOG_ERR, "%s:%d Unhandled exception in destructor: %s", KEST_SRC, __LINE__, e.what());
    } catch (...) {
        syslog(LOG_ERR, "%s:%d Unhandled and unknown exception in destructor", KEST_SRC, __LINE__);
    }
    // Wiped only after the loop has stopped and can no longer read it.
    sodium_memzero(secretKey.data(), secretKey.size());
}

void WiredScanResponseReceiver::ValidateKeys() const
{
    // Both keys must have libsodium's crypto_box sizes, because crypto_box_seal_open reads exactly
    // that many bytes from each.
    if (publicKey.size() != crypto_box_PUBLICKEYBYTES) {
        throw InvalidArgumentException(KEST_MESH_LOCATION, "Invalid key size");
    }
    if (secretKey.size() != crypto_box_SECRETKEYBYTES) {
        throw InvalidArgumentException(KEST_MESH_LOCATION, "Invalid key size");
    }
}

std::shared_ptr<SocketWrapper> WiredScanResponseReceiver::SocketSetup() const
{
    auto socket = std::make_shared<SocketWrapper>(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    sockaddr_in6 address{};
    const int result = inet_pton(AF_INET6, localAddress.ToCString(), &address.sin6_addr);
    if (result == 0) {
        throw InvalidArgumentException(KEST_MESH_LOCATION, "Ill-formed address [" + localAddress.ToString() + "]");
    }
    if (result != 1) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to inet_pton, errno: [" + std::to_string(errno) + "]");
    }
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    // Needed when the local address is link-local, so the bind applies to this interface.
    address.sin6_scope_id = interfaceIndex;
    if (bind(socket->fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to bind [" + localAddress.ToString() + "][" +
                                                       std::to_string(port) + "], errno: [" +
                                                       std::to_string(errno) + "]");
    }
    return socket;
}

std::shared_ptr<std::vector<uint8_t>> WiredScanResponseReceiver::DecryptPayload(const std::vector<uint8_t>& datagram,
                                                                                unsigned int offset) const
{
    // An offset past the end means the framing check returned something impossible, so this is a
    // logic error, not a bad packet.
    if (offset > datagram.size()) {
        throw LogicException(KEST_MESH_LOCATION, "ciphertext buffer offset exceed buffer size");
    }
    // For example, a 100-byte datagram with offset 8 leaves 92 sealed bytes and 92 - 48 = 44 bytes
    // of plaintext.
    const std::size_t sealedLength = datagram.size() - offset;
    if (sealedLength < crypto_box_SEALBYTES) {
        throw MalformedPacketException(KEST_MESH_LOCATION, "ciphertext lesser than seal size");
    }
    auto plaintext = std::make_shared<std::vector<uint8_t>>(sealedLength - crypto_box_SEALBYTES);
    // Opening fails when the datagram was not sealed to this public key or was altered; that is
    // reported as a malformed packet like any other bad input.
    if (crypto_box_seal_open(plaintext->data(), datagram.data() + offset, sealedLength, publicKey.data(),
                             secretKey.data()) != 0) {
        throw MalformedPacketException(KEST_MESH_LOCATION, "Fail to decrypt response");
    }
    return plaintext;
}

ResponsePacket WiredScanResponseReceiver::ParsePacket(const std::vector<uint8_t>& datagram) const
{
    // The header is checked before any decryption is attempted.
    const unsigned int offset = CheckDatagram(datagram);
    return ParseResponsePayload(*DecryptPayload(datagram, offset));
}

void WiredScanResponseReceiver::StartReceiving()
{
    if (!RunWithLock(callMutex, [this] { loop.Start(); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to start listening");
    }
}

void WiredScanResponseReceiver::StopReceiving()
{
    if (!RunWithLock(callMutex, [this] { loop.Stop(); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to stop listening");
    }
}

int WiredScanResponseReceiver::AddCallback(const Callback& callback)
{
    int id = -1;
    // The returned id is what DelCallback takes to remove the callback.
    if (!RunWithLock(callMutex, [&] { id = loop.AddCallback(callback); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to add callback");
    }
    return id;
}

void WiredScanResponseReceiver::DelCallback(int id)
{
    if (!RunWithLock(callMutex, [&] { loop.DelCallback(id); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to del callback");
    }
}

unsigned short WiredScanResponseReceiver::GetListeningPort() const
{
    unsigned short result = 0;
    if (!RunWithLock(callMutex, [&] { result = loop.GetListeningPort(); })) {
        throw RuntimeException(KEST_MESH_LOCATION, "Fail to get listening port");
    }
    return result;
}

}  // namespace KEST::MESH::SDK::ScanWired
