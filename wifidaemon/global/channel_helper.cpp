/*
 * Answers channel questions for the daemon's radios: fixed channel tables, frequency-to-channel
 * conversion, which channels a radio can use and at which widths, and transmit power. ListChannel
 * queries the backhaul interface through two ioctls, decodes each channel record into width
 * options, pairs 80+80 segment centres, and then drops the channels that ListAllBlockedChannel
 * returns. The template flag only decides whether that blocked list is applied. Each variant keeps
 * its own static data pointer, which Initialize must set before any call that reads GlobalData.
 * SetTXPower reads a per-frequency maximum power from the driver and applies a percentage of it
 * through iwconfig.
 */
#include "global/channel_helper.hpp"

#include "global/global_data.hpp"
#include "global/interface_helper.hpp"
#include "kest/src_path.hpp"
#include "kestwifi/sdk_utils.hpp"
#include "utils/exec.hpp"
#include "kest/ioctl_seam.hpp"
#include "utils/qca_ioctl.hpp"
#include "utils/wifi_exception.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
// net/if.h must come before linux/wireless.h (it guards the uapi copies).
#include <net/if.h>
#include <linux/wireless.h>
#include <sys/socket.h>
#include <syslog.h>

namespace KEST::Wifi::Daemon {

using KEST::Wifi::Util::Channel;
using KEST::Wifi::Util::ChannelWidth;
using KEST::Wifi::Util::RadioFrequency;
using KEST::Wifi::Util::SupportedModel;

namespace {

// These tables are only tested for membership, so their order does not matter, but adding or
// removing an entry changes every answer built on them.
constexpr int kDFSChannels[] = {52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144};
constexpr int kWXChannels[] = {120, 124, 128};
constexpr int k5_9GChannels[] = {169, 173, 177};
constexpr int k192MBaseChannels[] = {36, 112, 153};
constexpr int k5G_1Channels[] = {100, 104, 108, 112, 116, 120, 124, 128, 132, 136,
                                 140, 144, 149, 153, 157, 161, 165, 169, 173, 177};
constexpr int k5G_2Channels[] = {36, 40, 44, 48, 52, 56, 60, 64};
// Holds the same entries as kDFSChannels, and editing one table does not change the other.
constexpr int kBlockedFor80P80Channels[] = {52, 56, 60, 64, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144};
// Added to the mesh blocked list on its own, on top of the weather-radar and 5.9 GHz tables.
constexpr int kChannel144 = 144;

template <std::size_t N>
std::set<int> ToSet(const int (&table)[N])
{
    // Copies a table into a sorted set, which drops any duplicates.
    return std::set<int>(std::begin(table), std::end(table));
}

template <std::size_t N>
bool Contains(const int (&table)[N], int channel)
{
    return std::find(std::begin(table), std::end(table), channel) != std::end(table);
}

// Copies sizeof(T) bytes from the given offset in host byte order; memcpy avoids unaligned reads.
// Bounds are not checked, so the caller must keep offset plus sizeof(T) inside the buffer.
template <typename T>
T ReadAt(const std::vector<std::uint8_t>& buffer, std::size_t offset)
{
    T value{};
    std::memcpy(&value, buffer.data() + offset, sizeof(T));
    return value;
}

// Zero-fills the name field and copies at most IFNAMSIZ-1 bytes, so the result always ends in a
// NUL. A longer name is cut short rather than rejected.
void FillIfName(char (&dest)[IFNAMSIZ], const std::string& ifname)
{
    std::memset(dest, 0, sizeof(dest));
    std::memcpy(dest, ifname.data(), std::min(ifname.size(), sizeof(dest) - 1));
}

// Interface names reach a shell line (iwconfig): only the characters Linux
// interface names are made of here.
bool IsSafeIfName(const std::string& ifname)
{
    // An empty name is refused, and so is one that needs all IFNAMSIZ bytes and leaves no room for
    // the terminator.
    if (ifname.empty() || ifname.size() >= IFNAMSIZ) {
        return false;
    }
    // Only letters, digits, underscore, hyphen and dot pass. A name accepted here therefore adds
    // no spaces, quotes or shell metacharacters to the iwconfig line.
    return std::all_of(ifname.begin(), ifname.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    });
}

}  // namespace

// Each instantiation has its own pointer, so Initialize must run for both variants, as
// GlobalSubject's constructor does.
template <bool B>
std::shared_ptr<GlobalData> ChannelHelperTemplate<B>::ptrGlobalData_;

template <bool B>
bool ChannelHelperTemplate<B>::withFilter_ = false;

template <bool B>
void ChannelHelperTemplate<B>::Initialize(const std::shared_ptr<GlobalData>& globalData)
{
    ptrGlobalData_ = globalData;
    // Stores the template flag so ListAllBlockedChannel can test it at run time; until Initialize
    // runs it stays false.
    withFilter_ = B;
}

template <bool B>
const GlobalData& ChannelHelperTemplate<B>::Data()
{
    // Every method that reads model, country or mesh state throws LogicError until Initialize has
    // stored a non-null pointer.
    if (!ptrGlobalData_) {
        throw KEST::Wifi::LogicError("ChannelHelper is not initialized");
    }
    return *ptrGlobalData_;
}

template <bool B>
bool ChannelHelperTemplate<B>::IsChannelDFS(int channel)
{
    return Contains(kDFSChannels, channel);
}

template <bool B>
bool ChannelHelperTemplate<B>::IsChannelWeatherRadar(int channel)
{
    return Contains(kWXChannels, channel);
}

// Converts a frequency in MHz to a channel number by integer division, so frequencies between
// channel centres round toward zero. For example, 2412 gives (2412-2407)/5 = 1, 2484 is the
// special case 14, and 5180 gives 180/5 = 36. The branches are tested in order, so the last three
// only see values from 2485 to 4999.
template <bool B>
int ChannelHelperTemplate<B>::GetChannelId(int f)
{
    if (f == 2484) {
        return 14;
    }
    if (f < 2484) {
        return (f - 2407) / 5;
    }
    if (f >= 5000) {
        return (f - 5000) / 5;
    }
    if (f >= 4941 && f <= 4989) {
        return (10 * f + (f % 5 == 2 ? 5 : 0) - 49400) / 5;
    }
    if (f <= 4990) {
        return 15 + (f - 2512) / 20;
    }
    return (f - 4000) / 5;
}

template <bool B>
std::set<int> ChannelHelperTemplate<B>::ListAllDFSChannel()
{
    return ToSet(kDFSChannels);
}

template <bool B>
std::set<int> ChannelHelperTemplate<B>::ListAllWXChannel()
{
    return ToSet(kWXChannels);
}

template <bool B>
std::set<int> ChannelHelperTemplate<B>::ListAll5_9GChannel()
{
    return ToSet(k5_9GChannels);
}

template <bool B>
std::set<int> ChannelHelperTemplate<B>::ListAll192MBaseChannel()
{
    return ToSet(k192MBaseChannels);
}

template <bool B>
std::set<int> ChannelHelperTemplate<B>::ListAll5G_1Channel()
{
    return ToSet(k5G_1Channels);
}

template <bool B>
std::set<int> ChannelHelperTemplate<B>::ListAll5G_2Channel()
{
    return ToSet(k5G_2Channels);
}

// Returns a non-empty set only for one model under the US country setting; every other combination
// blocks nothing for 80+80.
template <bool B>
std::set<int> ChannelHelperTemplate<B>::ListBlockedChannelFor80P80()
{
    const GlobalData& data = Data();
    if (data.GetDefaultModel() == SupportedModel::HX1410BN &&
        data.GetCountryCodeSetting().country_code == KEST::Wifi::CountryCode::US) {
        return ToSet(kBlockedFor80P80Channels);
    }
    return {};
}

template <bool B>
std::set<int> ChannelHelperTemplate<B>::ListBlockedChannelInMeshNetwork()
{
    // In a mesh, the weather-radar table, the 5.9 GHz table and channel 144 are all excluded
    // together; the set merges any overlaps.
    std::set<int> blocked = ToSet(kWXChannels);
    blocked.insert(std::begin(k5_9GChannels), std::end(k5_9GChannels));
    blocked.insert(kChannel144);
    return blocked;
}

template <bool B>
std::set<int> ChannelHelperTemplate<B>::ListAllBlockedChannel(RadioFrequency rf)
{
    std::set<int> blocked;
    // The unfiltered variant returns before touching GlobalData, so this method works for it even
    // before Initialize.
    if (!withFilter_) {
        return blocked;
    }
    const GlobalData& data = Data();
    if (data.IsMeshNetwork()) {
        blocked.merge(ListBlockedChannelInMeshNetwork());
    }
    // On dual-band units each 5 GHz radio gives up the other half's channels: the first 5 GHz
    // radio blocks k5G_2Channels and the second blocks k5G_1Channels. Other bands are left alone.
    if (!data.IsTriBand()) {
        if (rf == RadioFrequency::Band5GHz_1) {
            blocked.insert(std::begin(k5G_2Channels), std::end(k5G_2Channels));
        } else if (rf == RadioFrequency::Band5GHz_2) {
            blocked.insert(std::begin(k5G_1Channels), std::end(k5G_1Channels));
        }
    }
    const SupportedModel model = data.GetDefaultModel();
    // For these two models the 192 MHz base channels stay blocked unless the SDK key reads exactly
    // kWifiShow192MChannelsTrue.
    if (model == SupportedModel::HX5730BQ || model == SupportedModel::HX7840) {
        bool show192M = false;
        try {
            show192M = KEST::Wifi::Util::SDKUtils::InfoGetKeyValue(kWifiShow192MChannelsFieldName) ==
                       kWifiShow192MChannelsTrue;
        } catch (const std::exception&) {
            // An unreadable key counts as "not shown".
        }
        if (!show192M) {
            blocked.insert(std::begin(k192MBaseChannels), std::end(k192MBaseChannels));
        }
    }
    return blocked;
}

// Queries the driver on every call with no caching, so HasChannel, HasAnyChannel and
// IsAllChannelDFS each cost two ioctls. Throws RuntimeError if either ioctl fails, and LogicError
// if the helper is not initialized.
template <bool B>
std::vector<Channel> ChannelHelperTemplate<B>::ListChannel(RadioFrequency rf)
{
    using namespace Qca;
    const std::string ifname = InterfaceHelper::GetBackhaul(rf);
    const GlobalData& data = Data();

    kest::sys::SeamSocket sock(AF_INET, SOCK_DGRAM, 0);

    // The buffer is zeroed, so bytes the driver leaves untouched decode as zero.
    std::vector<std::uint8_t> chanInfo(kChanInfoBufferSize, 0);
    struct iwreq req;
    std::memset(&req, 0, sizeof(req));
    FillIfName(req.ifr_name, ifname);
    req.u.data.pointer = chanInfo.data();
    req.u.data.length = static_cast<std::uint16_t>(kChanInfoBufferSize);
    // The reply starts with a 32-bit record count followed by fixed-size records, which the loop
    // below decodes.
    if (sock.Ioctl(kIEEE80211_IOCTL_GETCHANINFO, &req) < 0) {
        throw KEST::Wifi::RuntimeError("Failed to send IEEE80211_IOCTL_GETCHANINFO for radio [%s], errno [%d]",
                                       ifname.c_str(), errno);
    }

    // The request keeps declaring the full buffer length, so the generic
    // reply buffer is given that full size too: the driver may fill up to
    // the declared length, and record i is read for every channel record.
    std::vector<std::uint8_t> generic(kChanInfoBufferSize, 0);
    const std::uint32_t cmd = kConfigGenericChanFlagsCmd;
    // The command word goes at the start of the reply buffer. Only the data pointer of the reused
    // request changes.
    std::memcpy(generic.data(), &cmd, sizeof(cmd));
    req.u.data.pointer = generic.data();
    if (sock.Ioctl(kIEEE80211_IOCTL_CONFIG_GENERIC, &req) < 0) {
        throw KEST::Wifi::RuntimeError("Failed to send IEEE80211_IOCTL_CONFIG_GENERIC for radio [%s], errno [%d]",
                                       ifname.c_str(), errno);
    }

    // The driver's count is clamped to the number of whole records that fit after the header, so
    // the loop never indexes a record beyond the buffer's capacity. For example, a count of 1000
    // with room for 50 decodes only 50 records.
    constexpr std::size_t kMaxRecords = (kChanInfoBufferSize - kChanInfoHeadSize) / kChanInfoRecordSize;
    const std::size_t count = std::min<std::size_t>(ReadAt<std::uint32_t>(chanInfo, 0), kMaxRecords);

    // A decoded record is kept only if at least one width is set. segCentre is the value collected
    // and compared when pairing 80+80 options.
    struct Record {
        int channel;
        int frequency;
        int segCentre;
        std::set<ChannelWidth> widths;
    };
    std::vector<Record> records;
    // Gathers the segment centre of every record that qualifies for 80+80, including channels the
    // blocked list removes later, so those centres still appear as second-segment options.
    std::set<int> centres80P80;
    const bool disable160 = data.IsDisable160();
    const bool disable80P80 = data.IsDisable80P80();
    // Not computed when 80+80 is disabled, since the loop never consults it then.
    const std::set<int> blocked80P80 = disable80P80 ? std::set<int>() : ListBlockedChannelFor80P80();
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t base = kChanInfoHeadSize + i * kChanInfoRecordSize;
        Record rec;
        rec.channel = ReadAt<std::uint8_t>(chanInfo, base + kChanInfoChannelOffset);
        rec.frequency = ReadAt<std::uint16_t>(chanInfo, base + kChanInfoFreqOffset);
        rec.segCentre = ReadAt<std::uint8_t>(chanInfo, base + kChanInfoSegCentreOffset);
        // Both flag words are read as 64 bits and only their low 32 bits are kept. The generic
        // word comes from the second reply at the same record offset.
        const auto flags = static_cast<std::uint32_t>(ReadAt<std::uint64_t>(chanInfo, base + kChanInfoFlagsOffset));
        const auto genericFlags = static_cast<std::uint32_t>(ReadAt<std::uint64_t>(generic, base + kChanInfoFlagsOffset));

        // Each mask maps driver flag bits onto width options, and a record may get several. The 40
        // MHz-only option needs bit 0x80 as well as the second mask.
        if (flags & 0x10110000u) {
            rec.widths.insert(ChannelWidth::BandWidth20MHz);
        }
        if (flags & 0x60660000u) {
            if (flags & 0x80u) {
                rec.widths.insert(ChannelWidth::BandWidth40MHz);
            }
            rec.widths.insert(ChannelWidth::BandWidth20_40MHz);
        }
        if (flags & 0x00800002u) {
            rec.widths.insert(ChannelWidth::BandWidth20_40_80MHz);
        }
        // The 160 MHz option comes from the generic reply, and IsDisable160's model, country and
        // mesh rule can suppress it.
        if (!disable160 && (genericFlags & 0x04000004u)) {
            rec.widths.insert(ChannelWidth::BandWidth20_40_80_160MHz);
        }
        if (!disable80P80) {
            // 80+80 needs the flag mask, a non-zero segment centre and a channel outside the 80+80
            // blocked set.
            if (blocked80P80.count(rec.channel) == 0 && (flags & 0x08000008u) && rec.segCentre != 0) {
                rec.widths.insert(ChannelWidth::BandWidth80_80MHz);
                centres80P80.insert(rec.segCentre);
            }
        }
        // A channel with no recognised width is dropped before blocking or pairing.
        if (!rec.widths.empty()) {
            records.push_back(std::move(rec));
        }
    }

    // Blocking is applied after decoding, so blocked channels have already added their centres
    // above.
    const std::set<int> blocked = ListAllBlockedChannel(rf);
    std::vector<Channel> channels;
    for (auto& rec : records) {
        if (blocked.count(rec.channel) != 0) {
            continue;
        }
        Channel channel{};
        channel.channel = rec.channel;
        channel.frequency = rec.frequency;
        // The second-segment choices are the collected centres that lie more than 16 channel
        // numbers from this record's centre. For example, an own centre of 42 with collected
        // centres {42, 58, 155} gives only 155, since |58-42| = 16 is not above 16. If no choice
        // is left, 80+80 is removed from this channel's widths.
        if (rec.widths.count(ChannelWidth::BandWidth80_80MHz) != 0) {
            for (int centre : centres80P80) {
                if (std::abs(centre - rec.segCentre) > 16) {
                    channel.channel2_options.insert(centre);
                }
            }
            if (channel.channel2_options.empty()) {
                rec.widths.erase(ChannelWidth::BandWidth80_80MHz);
            }
        }
        channel.channel_widths = std::move(rec.widths);
        channels.push_back(std::move(channel));
    }
    return channels;
}

// Runs a full ListChannel, so it can throw on ioctl failure and it applies the variant's blocked
// list.
template <bool B>
bool ChannelHelperTemplate<B>::HasChannel(RadioFrequency rf, int channel)
{
    const auto channels = ListChannel(rf);
    return std::any_of(channels.begin(), channels.end(), [channel](const Channel& c) { return c.channel == channel; });
}

template <bool B>
bool ChannelHelperTemplate<B>::HasAnyChannel(RadioFrequency rf, std::set<int> wanted)
{
    const auto channels = ListChannel(rf);
    return std::any_of(channels.begin(), channels.end(),
                       [&wanted](const Channel& c) { return wanted.count(c.channel) != 0; });
}

// Returns true for an empty channel list, since std::all_of does so on an empty range.
template <bool B>
bool ChannelHelperTemplate<B>::IsAllChannelDFS(RadioFrequency rf)
{
    const auto channels = ListChannel(rf);
    return std::all_of(channels.begin(), channels.end(), [](const Channel& c) { return IsChannelDFS(c.channel); });
}

// Reads the interface frequency as mantissa m and exponent e, treated as m * 10^e Hz, and converts
// it to MHz by dividing m by 10^(6-e). For example, m = 5180 with e = 6 gives divisor 1 and
// channel 36; m = 2412000000 with e = 0 gives divisor 1000000, 2412 MHz and channel 1.
template <bool B>
int ChannelHelperTemplate<B>::GetCurrentChannel(const std::string& ifname)
{
    kest::sys::SeamSocket sock(AF_INET, SOCK_DGRAM, 0);
    struct iwreq req;
    std::memset(&req, 0, sizeof(req));
    FillIfName(req.ifr_name, ifname);
    if (sock.Ioctl(Qca::kSIOCGIWFREQ, &req) < 0) {
        throw KEST::Wifi::RuntimeError("Failed to use ioctl to get frequency.");
    }
    const std::int32_t m = req.u.freq.m;
    const std::int16_t e = req.u.freq.e;
    // An exponent above 6 would leave no divisor: no driver reports one.
    if ((e == 0 && m == 0) || e > 6) {
        throw KEST::Wifi::RuntimeError("Failed to use ioctl to get frequency.");
    }
    // The divisor starts at 10^6 and loses a factor of ten per exponent step, so e = 6 leaves 1
    // and a negative exponent keeps the full 10^6.
    std::int64_t divisor = 1000000;
    for (int i = 0; i < e; ++i) {
        divisor /= 10;
    }
    return GetChannelId(static_cast<int>(m / divisor));
}

// Only the AP name is checked, because only it is placed in the shell line. The radio name goes
// into an ioctl request through FillIfName.
template <bool B>
void ChannelHelperTemplate<B>::SetTXPower(const std::string& radio, const std::string& ap, std::uint16_t percent)
{
    using namespace Qca;
    if (!IsSafeIfName(ap)) {
        throw KEST::Wifi::InvalidArgument("Invalid interface name [%s]", ap.c_str());
    }

    // The driver fills a power table into reply through the data pointer inside block. The request
    // names the radio, not the AP.
    std::vector<std::uint8_t> reply(kAthExtendedBufferSize, 0);
    AthExtendedRequest block{};
    block.cmd = kAthExtendedChanPowerCmd;
    block.data = reply.data();
    block.data_len = static_cast<std::uint32_t>(kAthExtendedBufferSize);
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof(ifr));
    FillIfName(ifr.ifr_name, radio);
    ifr.ifr_data = reinterpret_cast<char*>(&block);
    {
        kest::sys::SeamSocket sock(AF_INET, SOCK_DGRAM, 0);
        if (sock.Ioctl(kSIOCGATHEXTENDED, &ifr) < 0) {
            throw KEST::Wifi::RuntimeError("Failed to send SIOCGATHEXTENDED for radio [%s], errno [%d]", radio.c_str(),
                                           errno);
        }
    }

    // The channel is read from the AP interface, so the table is searched for the AP's current
    // channel.
    const int channel = GetCurrentChannel(ap);
    constexpr std::size_t kMaxEntries = (kAthExtendedBufferSize - kAthExtendedHeadSize) / kAthExtendedEntrySize;
    const std::size_t count = std::min<std::size_t>(ReadAt<std::uint32_t>(reply, 0), kMaxEntries);
    int maxPower = 0;
    // Every entry is scanned, and the last one whose frequency maps to the channel wins. If
    // nothing matches, the power stays 0.
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t base = kAthExtendedHeadSize + i * kAthExtendedEntrySize;
        const int freq = ReadAt<std::uint16_t>(reply, base + kAthExtendedFreqOffset);
        if (GetChannelId(freq) == channel) {
            maxPower = ReadAt<std::int8_t>(reply, base + kAthExtendedMaxPowerOffset);
        }
    }
    // A zero maximum is only logged; the command still runs and sets txpower to 0.
    if (maxPower == 0) {
        syslog(LOG_WARNING, "%s:%d maximum tx power of %s is zero.", KEST_SRC, __LINE__, ap.c_str());
    }

    // The result is rounded up: a maxPower of 23 at 50 percent gives 11.5, which is set as 12.
    // Values above 100 percent are not clamped here.
    const int value = static_cast<int>(std::ceil(static_cast<double>(maxPower) * percent / 100.0));
    const auto [status, output] =
        KEST::Wifi::Util::Exec(KEST::Wifi::Util::StringFormat("/sbin/iwconfig %s txpower %d", ap.c_str(), value));
    // Any non-zero exit status throws, with the command output in the message.
    if (status != 0) {
        throw KEST::Wifi::RuntimeError("Failed to set txpower with iwconfig, value: %d, error: %s", value,
                                       output.c_str());
    }
}

// The template members are defined in this file, so both variants are instantiated here for other
// files to link against.
template class ChannelHelperTemplate<false>;
template class ChannelHelperTemplate<true>;

}  // namespace KEST::Wifi::Daemon
