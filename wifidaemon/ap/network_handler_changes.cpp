// Creating, renaming, changing and deleting networks, schedule re-evaluation
// and the guest password rotation of the network handler.
#include <syslog.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>

#include "ap/network_handler.hpp"
#include "kest/src_path.hpp"
#include "kestcore/sz_hash.h"
#include "kestsdk/notification.h"
#include "misc/log_handler.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using Util::NetworkType;
using Util::RadioFrequency;
using Util::ScheduleMode;

namespace {

// Size of the notification hash and also of the buffer each mail address is copied into.
constexpr int kNotifyHashSize = 8192;
// Tag for both the system notification and the mails about a rotated guest password.
constexpr const char* kPwdRotatedTag = "GuestPasswordRotated";

// Ties references to the advanced options into one tuple so two of them compare member by member;
// an option left out of this list never counts as a change in Compare.
auto AdvancedTie(const AdvancedOption& a)
{
    return std::tie(a.pmf_mode, a.enable_a_mpdu, a.enable_u_apsd, a.enable_mu_mimo, a.enable_802_11r,
                    a.enable_multicast_trans, a.enable_regional_compat, a.enable_ap_isolation, a.enable_ofdma,
                    a.enable_extended_nss, a.disable_802_11v, a.pwd_key_rotation, a.dtim);
}

// Compares one old and one new setting of a network and writes the events
// of their differences. The guest network's schedule events are written at
// most once per network change, however many bands changed.
class SettingLog {
public:
    // Keeps references only: the handler and the network must outlive the log object.
    SettingLog(const NetworkHandler& handler, const NetworkSetting& network) : handler_(handler), network_(network) {}

    // a is the old setting and b the new one. newlyUsed means b was not in use before, as when a
    // network switches between smart connect and per-band settings. In that case only b being on
    // is logged, not a change of the enable flag.
    void Compare(const FeatureSetting& a, const FeatureSetting& b, bool newlyUsed)
    {
        const std::string& name = network_.name;
        if (newlyUsed) {
            if (b.enable) {
                LogHandler::NetworkEnabled(name, b);
            }
        } else if (a.enable != b.enable) {
            b.enable ? LogHandler::NetworkEnabled(name, b) : LogHandler::NetworkDisabled(name, b);
        }

        const Schedule& sa = a.schedule;
        const Schedule& sb = b.schedule;
        // For a guest network the per-band schedule events are replaced by one network-wide event,
        // guarded by guestScheduleLogged_ across the calls made for one network.
        const bool guest = network_.type == NetworkType::Guest;
        if (sa.enable != sb.enable) {
            if (!guest) {
                sb.enable ? LogHandler::ScheduleEnabled(name, b) : LogHandler::ScheduleDisabled(name, b);
            } else if (!guestScheduleLogged_) {
                sb.enable ? LogHandler::GuestScheduleEnabled(name) : LogHandler::GuestScheduleDisabled(name);
                guestScheduleLogged_ = true;
            }
        } else if (sa.mode != sb.mode || sa.scheduler != sb.scheduler || sa.valid_for_hours != sb.valid_for_hours ||
                   sa.reset_valid_for != sb.reset_valid_for) {
            if (!guest) {
                LogHandler::ScheduleModified(name, b);
            } else if (!guestScheduleLogged_) {
                LogHandler::GuestScheduleModified(name);
                guestScheduleLogged_ = true;
            }
        }

        const PasswordRotation& ra = a.password_rotation;
        const PasswordRotation& rb = b.password_rotation;
        if (ra.enable != rb.enable) {
            rb.enable ? LogHandler::PwdRotateEnabled(name, b) : LogHandler::PwdRotateDisabled(name, b);
        } else if (ra.mode != rb.mode || ra.strength != rb.strength || ra.specified_date != rb.specified_date ||
                   ra.regular_rotate_day != rb.regular_rotate_day ||
                   ra.enable_notification != rb.enable_notification || ra.notify_mails != rb.notify_mails) {
            LogHandler::PwdRotateModified(name, b);
        }

        // Logged only when the new profile exists, so switching to an id that is not an existing
        // profile writes nothing.
        if (a.mac_filter.profile_id != b.mac_filter.profile_id &&
            handler_.IsExistedMACFilterProfile(b.mac_filter.profile_id)) {
            LogHandler::MACFilterAppiedToNetwork(handler_.GetMACFilterProfile(b.mac_filter.profile_id).name, name, b);
        }

        // Any of these fields changing gives a single modified event, however many changed.
        if (a.ssid != b.ssid || a.display_ssid != b.display_ssid ||
            a.max_client_connection != b.max_client_connection ||
            a.enable_client_isolation != b.enable_client_isolation || a.security.mode != b.security.mode ||
            a.security.password != b.security.password || a.security.ip != b.security.ip ||
            a.security.port != b.security.port || AdvancedTie(a.advanced_option) != AdvancedTie(b.advanced_option)) {
            LogHandler::NetworkModified(name, b);
        }
    }

private:
    const NetworkHandler& handler_;
    const NetworkSetting& network_;
    bool guestScheduleLogged_ = false;
};

}  // namespace

// Refused once the count reaches kMaxNetworks, since size > kMaxNetworks - 1 equals size >=
// kMaxNetworks. The input is validated before the network is added, and the file is saved before
// the creation is logged.
int NetworkHandler::CreateNetwork(const NetworkCreateInput& input)
{
    if (networks_.size() > static_cast<std::size_t>(kMaxNetworks - 1)) {
        throw LimitExceeded("activated network is up to limit");
    }
    Validate(input);
    const int id = AddNetwork(GenerateCustomNetwork(input));
    SaveToFile();
    LogHandler::NetworkCreated(input.name);
    return id;
}

// Example: ids 0, 1, 3 stop the scan at position 2, so the new network gets id 2 and goes between
// 1 and 3; with ids 0, 1, 2 it is appended as 3.
int NetworkHandler::AddNetwork(NetworkSetting network)
{
    // networks_ is kept in ascending id order, so the first position that
    // does not hold its own index is the smallest free id.
    std::size_t position = 0;
    while (position < networks_.size() && networks_[position].id == static_cast<int>(position)) {
        ++position;
    }
    network.id = static_cast<int>(position);
    networks_.insert(networks_.begin() + static_cast<std::ptrdiff_t>(position), std::move(network));
    return static_cast<int>(position);
}

// Every id is checked first, so naming a default network fails the whole call with nothing
// removed; unknown ids are skipped.
void NetworkHandler::DeleteNetworks(const std::set<int>& networkIds)
{
    for (const int id : networkIds) {
        if (IsDefaultNetwork(id)) {
            throw InvalidArgument("Can't delete default network, ID: %d", id);
        }
    }
    std::vector<NetworkSetting> removed;
    for (const int id : networkIds) {
        const auto it =
            std::find_if(networks_.begin(), networks_.end(), [id](const NetworkSetting& n) { return n.id == id; });
        if (it == networks_.end()) {
            continue;
        }
        // Copied before erasing, because the element does not survive erase and the copies are
        // needed to take down access points after saving.
        removed.push_back(*it);
        // Deleting the WPS main network leaves WPS with main network id -1.
        if (wpsSetting_.main_network.network_id == id) {
            wpsSetting_.main_network.network_id = -1;
        }
        networks_.erase(it);
    }
    SaveToFile();
    for (const auto& network : removed) {
        LogHandler::NetworkDeleted(network.name);
        // Only networks that were activated have access points to take down.
        if (activatedNetworks_.erase(network.id) != 0) {
            DisableNetwork(network);
        }
    }
}

// Default networks keep their names whatever the map holds. A network missing from the map is
// logged and kept, and map ids that match no network are ignored. The file is saved even when
// nothing changed.
void NetworkHandler::ModifyNetworkNames(const std::map<int, std::string>& names)
{
    for (auto& network : networks_) {
        if (IsDefaultNetwork(network.id)) {
            continue;
        }
        const auto it = names.find(network.id);
        if (it == names.end()) {
            syslog(LOG_ERR, "%s:%d Unknown network id: %d, ignore.", KEST_SRC, __LINE__, network.id);
            continue;
        }
        if (it->second != network.name) {
            LogHandler::NetworkNameChanged(network.name, it->second);
            network.name = it->second;
        }
    }
    SaveToFile();
}

void NetworkHandler::ModifyNetworks(const std::vector<NetworkSetting>& networks)
{
    ModifyNetworksImpl(networks, true);
    // The customized schedule is evaluated against the new settings. Networks are toggled only
    // when it reports a change, and both timed tasks are rebuilt either way.
    if (scheduleHelper_.UpdateNetworksBySchedule(networks_, ScheduleMode::Customized)) {
        ToggleNetworksBySchedule(networks_);
    }
    scheduleHelper_.UpdateScheduleTask(networks_);
    scheduleHelper_.UpdatePwdRotationTask(networks_);
}

// Validation and ReplaceNetworks can throw before anything changes; the file is saved next. Only
// then are logs written and each network's access points moved from its old to its new setting.
// writeLog is false for password rotation, which writes its own event.
void NetworkHandler::ModifyNetworksImpl(const std::vector<NetworkSetting>& networks, bool writeLog)
{
    Validate(networks);
    const std::vector<NetworkSetting> old = networks_;
    ReplaceNetworks(networks);
    SaveToFile();
    for (const auto& n : networks) {
        const auto o = std::find_if(old.begin(), old.end(), [&n](const NetworkSetting& x) { return x.id == n.id; });
        if (o == old.end()) {
            throw LogicError("Can't find network settings in old network settings, but should not be happened.");
        }
        if (writeLog) {
            SetNetworkLog(*o, n);
        }
        UpdateNetwork(*o, n);
    }
}

void NetworkHandler::ReplaceNetworks(const std::vector<NetworkSetting>& networks)
{
    // Works on a copy so an unknown id throws with networks_ untouched; for duplicate ids in the
    // input the last one wins.
    std::vector<NetworkSetting> copy = networks_;
    for (const auto& input : networks) {
        const auto it = std::find_if(copy.begin(), copy.end(),
                                     [&input](const NetworkSetting& n) { return n.id == input.id; });
        if (it == copy.end()) {
            throw RuntimeError("network %d is not found, failed to update networks", input.id);
        }
        *it = input;
    }
    networks_ = std::move(copy);
}

void NetworkHandler::SetNetworkLog(const NetworkSetting& o, const NetworkSetting& n) const
{
    if (o.name != n.name) {
        LogHandler::NetworkNameChanged(o.name, n.name);
    }
    SettingLog log(*this, n);
    // Pairs old and new per-band settings by position, not by band, up to the length of the
    // shorter list.
    const auto comparePerRadio = [&](bool newlyUsed) {
        const std::size_t count = std::min(o.feature_settings.size(), n.feature_settings.size());
        for (std::size_t i = 0; i < count; ++i) {
            log.Compare(o.feature_settings[i], n.feature_settings[i], newlyUsed);
        }
    };
    // Four cases: both use smart connect; both use per-band settings; the network leaves smart
    // connect; or it enters smart connect. When leaving, the shared setting is logged off and the
    // bands count as newly used. When entering, each enabled band is logged off and the shared
    // setting counts as newly used.
    if (o.enable_smart_connect && n.enable_smart_connect) {
        log.Compare(o.feature_setting_sc, n.feature_setting_sc, false);
    } else if (!o.enable_smart_connect && !n.enable_smart_connect) {
        comparePerRadio(false);
    } else if (o.enable_smart_connect) {
        if (o.feature_setting_sc.enable) {
            LogHandler::NetworkDisabled(n.name, o.feature_setting_sc);
        }
        comparePerRadio(true);
    } else {
        for (const auto& setting : o.feature_settings) {
            if (setting.enable) {
                LogHandler::NetworkDisabled(n.name, setting);
            }
        }
        log.Compare(o.feature_setting_sc, n.feature_setting_sc, true);
    }
}

// The schedule is evaluated on a copy, and nothing happens when it reports no change. For ValidFor
// the changed copy is stored with logging and the schedule task is rebuilt. For Customized the
// networks in networks_ are toggled by the schedule, and any other mode does nothing further.
void NetworkHandler::UpdateSchedule(ScheduleMode mode)
{
    std::vector<NetworkSetting> copy = networks_;
    if (!scheduleHelper_.UpdateNetworksBySchedule(copy, mode)) {
        return;
    }
    if (mode == ScheduleMode::ValidFor) {
        ModifyNetworksImpl(copy, true);
        scheduleHelper_.UpdateScheduleTask(networks_);
    } else if (mode == ScheduleMode::Customized) {
        ToggleNetworksBySchedule(networks_);
    }
}

void NetworkHandler::RotatePassword(const RotatePwdInput& input)
{
    // A non-guest id is logged and ignored rather than rejected.
    if (input.id != kGuestNetworkID) {
        syslog(LOG_ERR, "%s:%d Only Guest Network supports password rotation currently, so skip this operation.",
               KEST_SRC, __LINE__);
        return;
    }
    if (!IsNetworkExisted(input.id)) {
        throw RuntimeError("Unknown id: %d to rotate password", input.id);
    }
    NetworkSetting network = GetNetwork(input.id);
    // changed is false when the helper made no new password; setting is the feature setting
    // carrying the new one, used for the log and the mail.
    const auto [changed, setting] = scheduleHelper_.UpdatePassword(network, input.radio_frequency);
    if (!changed) {
        return;
    }
    // Stored without the usual change log; the rotation gets its own event below.
    ModifyNetworksImpl({network}, false);
    LogHandler::PwdModifiedByPwdRotated(network.name, setting);
    SendPwdRotateMail(setting);
}

void NetworkHandler::SendPwdRotateMail(const FeatureSetting& setting) const
{
    // From here on Holder frees the hash on every path, including exceptions from the calls below.
    PKLIBCSZHASH hash = KLIBCSzHashAlloc(kNotifyHashSize);
    if (hash == nullptr) {
        throw RuntimeError("Failed to KLIBCSzHashAlloc %d", kNotifyHashSize);
    }
    // The setter may move the hash as it grows; the holder follows it.
    struct Holder {
        PKLIBCSZHASH hash;
        ~Holder() { KLIBCSzHashFree(hash); }
    } holder{hash};

    std::string ssid = setting.ssid;
    // The message is markup: an SSID must not add tags to it.
    ssid.erase(std::remove_if(ssid.begin(), ssid.end(), [](char c) { return c == '<' || c == '>'; }), ssid.end());
    KLIBCSzHashSetValue(&holder.hash, "%SSID%", ssid.c_str());
    KLIBCSzHashSetValue(&holder.hash, "%IFNAME%", LogHandler::GetStrRadioNameForLog(setting.radio_frequency).c_str());
    KLIBCSzHashSetValue(&holder.hash, "%NEW_PASSWORD%", setting.security.password.c_str());

    // A failed system notification is only logged; the mails are still sent.
    if (KESTSysNotifySendNotifiction(kPwdRotatedTag, holder.hash) < 0) {
        syslog(LOG_ERR, "%s:%d failed to KESTSysNotifySendNotifiction.", KEST_SRC, __LINE__);
    }
    // Mails go out only when notification is on, one to each address in notify_mails.
    if (!setting.password_rotation.enable_notification) {
        return;
    }
    for (const auto& address : setting.password_rotation.notify_mails) {
        // The buffer is zero-filled and gets at most size - 1 characters, so it is always
        // terminated; an address of 8192 characters or more is cut to 8191.
        std::vector<char> buffer(kNotifyHashSize, '\0');
        std::strncpy(buffer.data(), address.c_str(), buffer.size() - 1);
        KESTMailSendMessage(kPwdRotatedTag, holder.hash, buffer.data(), 0);
    }
}

}  // namespace KEST::Wifi::Daemon
