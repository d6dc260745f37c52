/*
 * Rotates the guest network's password through the schedule helper, applies the changed network
 * and logs it, then announces the new password. RotatePassword calls SendPwdRotateMail only after
 * ModifyNetworksImpl has returned, so the password is never sent out before it was applied. One
 * hash of placeholders (%SSID%, %IFNAME%, %NEW_PASSWORD%) is filled once and shared by the system
 * notification and by every mail.
 */
#include "ap/network_handler.hpp"

// The guest password rotation of the network handler and its mail.

#include <syslog.h>

#include <algorithm>
#include <cstring>

#include "kest/src_path.hpp"
#include "kestcore/sz_hash.h"
#include "kestsdk/notification.h"
#include "misc/log_handler.hpp"
#include "network_handler_internal.hpp"
#include "utils/enum_names.hpp"
#include "utils/json_serializer.hpp"
#include "utils/restore_utils.hpp"
#include "utils/wifi_exception.hpp"

namespace KEST::Wifi::Daemon {

using namespace NetworkHandlerDetail;

namespace {

constexpr int kNotifyHashSize = 8192;
constexpr const char* kPwdRotatedTag = "GuestPasswordRotated";

}  // namespace

void NetworkHandler::RotatePassword(const RotatePwdInput& input)
{
    if (input.id != kGuestNetworkID) {
        syslog(LOG_ERR, "%s:%d Only Guest Network supports password rotation currently, so skip this operation.",
               KEST_SRC, __LINE__);
        return;
    }
    if (!IsNetworkExisted(input.id)) {
        throw RuntimeError("Unknown id: %d to rotate password", input.id);
    }
    NetworkSetting network = GetNetwork(input.id);
    // UpdatePassword gets the local copy of the network; that copy is what ModifyNetworksImpl
    // applies, and changed false leaves everything as it was, with no log and no mail.
    const auto [changed, setting] = scheduleHelper_.UpdatePassword(network, input.radio_frequency);
    if (!changed) {
        return;
    }
    ModifyNetworksImpl({network}, false);
    LogHandler::PwdModifiedByPwdRotated(network.name, setting);
    SendPwdRotateMail(setting);
}

void NetworkHandler::SendPwdRotateMail(const FeatureSetting& setting) const
{
    PKLIBCSZHASH hash = KLIBCSzHashAlloc(kNotifyHashSize);
    if (hash == nullptr) {
        throw RuntimeError("Failed to KLIBCSzHashAlloc %d", kNotifyHashSize);
    }
    // The setter may move the hash as it grows; the holder follows it.
    struct Holder {
        PKLIBCSZHASH hash;
        // Frees whatever hash holder.hash points to at scope exit, including when a later call
        // throws.
        ~Holder() { KLIBCSzHashFree(hash); }
    } holder{hash};

    std::string ssid = setting.ssid;
    // The message is markup: an SSID must not add tags to it.
    ssid.erase(std::remove_if(ssid.begin(), ssid.end(), [](char c) { return c == '<' || c == '>'; }), ssid.end());
    // The holder's address is passed, so the setter can replace the pointer it keeps.
    KLIBCSzHashSetValue(&holder.hash, "%SSID%", ssid.c_str());
    KLIBCSzHashSetValue(&holder.hash, "%IFNAME%", LogHandler::GetStrRadioNameForLog(setting.radio_frequency).c_str());
    KLIBCSzHashSetValue(&holder.hash, "%NEW_PASSWORD%", setting.security.password.c_str());

    // A failed notification is only logged: the mails below are still sent.
    if (KESTSysNotifySendNotifiction(kPwdRotatedTag, holder.hash) < 0) {
        syslog(LOG_ERR, "%s:%d failed to KESTSysNotifySendNotifiction.", KEST_SRC, __LINE__);
    }
    if (!setting.password_rotation.enable_notification) {
        return;
    }
    for (const auto& address : setting.password_rotation.notify_mails) {
        // Each address is copied into a zeroed buffer and cut at kNotifyHashSize - 1 characters,
        // so the copy always ends in a NUL.
        std::vector<char> buffer(kNotifyHashSize, '\0');
        std::strncpy(buffer.data(), address.c_str(), buffer.size() - 1);
        KESTMailSendMessage(kPwdRotatedTag, holder.hash, buffer.data(), 0);
    }
}

}  // namespace KEST::Wifi::Daemon
