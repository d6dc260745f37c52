/*
 * Collects the stations associated with each fronthaul interface by querying the wireless driver
 * with ioctl calls on one datagram socket. GetOnlineDevices opens that socket and walks every
 * pairing of network id and band. For each pairing, GetDevices fetches the raw station list and
 * grows its buffer when the driver reports a larger list. ParseDevices turns the fixed-layout
 * records into DeviceInfo entries, and LoadBytesToDevices adds per-station byte counters with one
 * more ioctl per station. Ioctl uses socket_, so GetOnlineDevices must run before the others, and
 * any failing ioctl throws out of the whole collection.
 */
#include "misc/device_helper.hpp"

#include <sys/socket.h>
#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/mac_address.hpp"
#include "kestwifi/radio_utils.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

namespace {

// Copies the field with memcpy instead of casting the pointer, so records at any alignment can be
// read without undefined behavior; the caller must keep offset plus sizeof(T) inside the data.
template <typename T>
T ReadAt(const std::uint8_t* data, std::size_t offset)
{
    T value{};
    std::memcpy(&value, data + offset, sizeof(T));
    return value;
}

// Zeroes the name field, then copies at most its size minus one bytes, so a long interface name is
// cut but the field always ends with a NUL.
void FillIfName(struct iwreq& request, const std::string& ifname)
{
    std::memset(request.ifr_name, 0, sizeof(request.ifr_name));
    std::memcpy(request.ifr_name, ifname.data(), std::min(ifname.size(), sizeof(request.ifr_name) - 1));
}

// A malloc'ed buffer freed on every exit.
struct Buffer {
    // calloc zero-fills the bytes, so parts the driver does not write read as zero; data is null
    // when allocation fails and every caller must check it. Copying is deleted so the pointer is
    // freed exactly once.
    explicit Buffer(std::size_t n) : size(n), data(static_cast<std::uint8_t*>(std::calloc(n, 1))) {}
    ~Buffer() { std::free(data); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    std::size_t size;
    std::uint8_t* data;
};

}  // namespace

// GetOnlineDevices queries every combination of these two lists.
DeviceHelper::DeviceHelper(std::vector<int> networkIds, std::vector<Util::RadioFrequency> bands)
    : networkIds_(std::move(networkIds)), bands_(std::move(bands))
{
}

// Forwards to the socket created by GetOnlineDevices, so socket_ must already be set when this
// runs.
int DeviceHelper::Ioctl(unsigned long request, struct iwreq& data) const
{
    return socket_->Ioctl(request, &data);
}

std::vector<DeviceInfo> DeviceHelper::GetOnlineDevices()
{
    // A fresh socket replaces the previous one on every call; a negative descriptor throws with
    // the errno of the failed open.
    socket_ = std::make_unique<kest::sys::SeamSocket>(AF_INET, SOCK_DGRAM, 0);
    if (socket_->Fd() < 0) {
        throw RuntimeError("Failed to open socket, errno: %d", errno);
    }
    std::vector<DeviceInfo> devices;
    // Results keep network-id-major order: all bands of the first id, then all bands of the next.
    for (int networkId : networkIds_) {
        for (Util::RadioFrequency band : bands_) {
            std::vector<DeviceInfo> found = GetDevices(networkId, band);
            devices.insert(devices.end(), found.begin(), found.end());
        }
    }
    return devices;
}

std::vector<DeviceInfo> DeviceHelper::GetDevices(int networkId, Util::RadioFrequency band)
{
    const std::string ifname = InterfaceHelper::GetFronthaul(band, networkId);
    // The first try uses kInitialListSize bytes with flags 0, where the length field counts bytes.
    std::size_t size = kInitialListSize;
    for (;;) {
        auto buffer = std::make_unique<Buffer>(size);
        if (buffer->data == nullptr) {
            throw RuntimeError("%s: failed to malloc buffer.", "GetDevices");
        }
        struct iwreq request;
        std::memset(&request, 0, sizeof(request));
        FillIfName(request, ifname);
        request.u.data.pointer = buffer->data;
        request.u.data.length = static_cast<std::uint16_t>(size);
        request.u.data.flags = 0;

        // A negative result is failure, zero means the list fit, and a positive value is the byte
        // count the driver needs.
        const int result = Ioctl(kIoctlStaInfo, request);
        if (result < 0) {
            throw RuntimeError("%s: IEEE80211_IOCTL_STA_INFO failed", "GetDevices");
        }
        if (result == 0) {
            // Never read past the buffer, whatever length the driver wrote back.
            const unsigned int length = std::min<std::size_t>(request.u.data.length, buffer->size);
            return ParseDevices(networkId, band, request, length);
        }

        // The list does not fit: the driver announced the size it needs.
        const std::size_t needed = static_cast<std::size_t>(result);
        syslog(LOG_DEBUG, "%s:%d %s: growing memory (%zu -> %d bytes)", KEST_SRC, __LINE__, "GetDevices", size,
               result + static_cast<int>(kGrowSlack));
        // The old buffer is freed before the bigger one is made, so only one list buffer is held
        // at a time.
        buffer.reset();
        buffer = std::make_unique<Buffer>(needed + kGrowSlack);
        if (buffer->data == nullptr) {
            throw RuntimeError("%s: failed to malloc buffer.", "GetDevices");
        }
        request.u.data.pointer = buffer->data;
        // Large lists declare their length in units of 8 bytes (flags 1).
        request.u.data.length = static_cast<std::uint16_t>((needed + kGrowSlack) / 8);
        request.u.data.flags = 1;
        // On success the parse length is the announced need rather than the length field; for
        // example a need of 3000 gives a buffer of 3000 + kGrowSlack bytes and a length field of
        // (3000 + kGrowSlack) / 8.
        if (Ioctl(kIoctlStaInfo, request) >= 0) {
            return ParseDevices(networkId, band, request, static_cast<unsigned int>(needed));
        }
        // EAGAIN restarts the loop with a byte-counted request of the grown size, which the driver
        // may answer with yet another need.
        if (errno != EAGAIN) {
            throw RuntimeError("%s: IEEE80211_IOCTL_STA_INFO failed", "GetDevices");
        }
        syslog(LOG_DEBUG, "%s:%d EAGAIN, request sta info again", KEST_SRC, __LINE__);
        size = needed + kGrowSlack;
    }
}

std::vector<DeviceInfo> DeviceHelper::ParseDevices(int networkId, Util::RadioFrequency band,
                                                   const struct iwreq& request, unsigned int length)
{
    std::vector<DeviceInfo> devices;
    const auto* data = static_cast<const std::uint8_t*>(request.u.data.pointer);
    // A list shorter than one minimal record yields no stations, and LoadBytesToDevices then has
    // nothing to do.
    if (data != nullptr && length >= kRecordMinSize) {
        std::size_t offset = 0;
        // Each record states its own length, which moves the walk on; with length 100 and 40-byte
        // records, reads start at 0, 40 and 80, the last only if its 20 remaining bytes reach
        // kRecordMinSize.
        while (offset <= length && length - offset >= kRecordMinSize) {
            const std::uint8_t* record = data + offset;
            const auto recordLength = ReadAt<std::uint16_t>(record, kRecordLengthOffset);
            if (recordLength == 0) {
                break;  // would stay on the same record forever
            }
            offset += recordLength;
            // Records whose lowest state bit is clear are skipped; their length was already added,
            // so the walk still advances.
            if ((ReadAt<std::uint16_t>(record, kStateOffset) & 0x1) == 0) {
                continue;
            }
            // A WifiException from any field, such as a bad MAC address, drops only this record.
            try {
                DeviceInfo device;
                device.network_id = networkId;
                device.radio_frequency = band;
                device.mac_address = Util::MACAddress(record + kMacOffset);
                // FillIfName left this field NUL-terminated, and strnlen still caps the read at
                // IFNAMSIZ.
                device.interface_name = std::string(request.ifr_name, strnlen(request.ifr_name, IFNAMSIZ));
                device.associate_up_time = ReadAt<std::uint32_t>(record, kUpTimeOffset);
                // The byte counters stay zero here until LoadBytesToDevices fills them.
                device.tx_bytes = 0;
                device.rx_bytes = 0;
                // Driver rates are divided by 1000 with truncation, so 54321 becomes 54.
                device.maximum_rate = ReadAt<std::uint32_t>(record, kMaxRateOffset) / 1000;
                device.current_rate = ReadAt<std::uint32_t>(record, kTxRateOffset) / 1000;
                // The signed RSSI byte plus the noise floor gives the level handed to
                // SignalLevelToPercent.
                const int level = ReadAt<std::int8_t>(record, kRssiOffset) + ReadAt<std::int32_t>(record, kNoiseFloorOffset);
                device.signal_quality = static_cast<std::uint16_t>(Util::RadioUtils::SignalLevelToPercent(level));
                devices.push_back(std::move(device));
            } catch (const WifiException& e) {
                syslog(LOG_WARNING, "%s:%d Bad device with error: %s, skip.", KEST_SRC, __LINE__, e.what());
            }
        }
    }
    // The interface name is looked up again instead of being read back from the request.
    return LoadBytesToDevices(InterfaceHelper::GetFronthaul(band, networkId), devices);
}

std::vector<DeviceInfo> DeviceHelper::LoadBytesToDevices(const std::string& ifname, std::vector<DeviceInfo>& devices)
{
    for (DeviceInfo& device : devices) {
        // The stats request carries the station MAC at the front of a zeroed buffer, and the
        // driver writes the counters into that same buffer.
        std::uint8_t buffer[kStaStatsSize] = {};
        const auto octets = device.mac_address.GetOctets();
        std::memcpy(buffer, octets.data(), octets.size());

        struct iwreq request;
        std::memset(&request, 0, sizeof(request));
        FillIfName(request, ifname);
        request.u.data.pointer = buffer;
        request.u.data.length = static_cast<std::uint16_t>(kStaStatsSize);
        request.u.data.flags = 0;
        // Any nonzero return throws, so one failing station ends GetOnlineDevices for every
        // network.
        if (Ioctl(kIoctlStaStats, request) != 0) {
            throw RuntimeError("%s: failed to ioctl sta stats on [%s][%s]", "LoadBytesToDevices", ifname.c_str(),
                               device.mac_address.ToString().c_str());
        }
        // A zero returned length leaves both counters at zero for this station.
        if (request.u.data.length == 0) {
            syslog(LOG_WARNING, "%s:%d [%s] has no data returned from ioctl", KEST_SRC, __LINE__,
                   device.mac_address.ToString().c_str());
            continue;
        }
        device.rx_bytes = ReadAt<std::uint64_t>(buffer, kStatsRxBytesOffset);
        device.tx_bytes = ReadAt<std::uint64_t>(buffer, kStatsTxBytesOffset);
    }
    // Returns a copy; the caller's vector was also updated in place.
    return devices;
}

}  // namespace KEST::Wifi::Daemon
