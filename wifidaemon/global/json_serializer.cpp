#include "utils/json_serializer.hpp"

#include <string>

#include "kestwifi/json_util.hpp"
#include "utils/wifi_enums.hpp"

namespace KEST::Wifi::Daemon {

using Util::JsonUtil;

namespace IMPL {

std::string DescribeValue(const Json::Value& value) {
    const char* type = "unknown";
    switch (value.type()) {
        case Json::nullValue: type = "null"; break;
        case Json::intValue: type = "int"; break;
        case Json::uintValue: type = "uint"; break;
        case Json::realValue: type = "real"; break;
        case Json::stringValue: type = "string"; break;
        case Json::booleanValue: type = "bool"; break;
        case Json::arrayValue: type = "array"; break;
        case Json::objectValue: type = "object"; break;
    }
    return std::string(type) + " value of size " + std::to_string(value.size());
}

}  // namespace IMPL

namespace {

// Field conversions shared by every record.

template <typename E>
Json::Value EnumValue(E value) {
    return Json::Value(Util::EnumToString(value));
}

template <typename E>
E GetEnum(const Json::Value& object, const std::string& key) {
    return Util::StringToEnum<E>(JsonUtil::GetString(object, key));
}

template <typename E>
Json::Value EnumSetValue(const std::set<E>& values) {
    Json::Value array(Json::arrayValue);
    for (auto value : values) {
        array.append(EnumValue(value));
    }
    return array;
}

template <typename E>
std::set<E> GetEnumSet(const Json::Value& object, const std::string& key) {
    std::set<E> result;
    for (const auto& element : JsonUtil::GetArray(object, key)) {
        result.insert(Util::StringToEnum<E>(element.asString()));
    }
    return result;
}

template <typename T>
Json::Value ArrayValue(const std::vector<T>& values) {
    Json::Value array(Json::arrayValue);
    for (const auto& value : values) {
        array.append(JsonSerializer::Serialize(value));
    }
    return array;
}

template <typename T>
std::vector<T> GetVector(const Json::Value& object, const std::string& key) {
    return JsonSerializer::Deserialize<std::vector<T>>(JsonUtil::GetArray(object, key));
}

template <typename T>
T GetRecord(const Json::Value& object, const std::string& key) {
    return JsonSerializer::Deserialize<T>(JsonUtil::GetObject(object, key));
}

void RequireObject(const Json::Value& value, const char* message) {
    if (!value.isObject()) {
        throw RuntimeError(message);
    }
}

Json::Value Int(int32_t value) { return Json::Value(static_cast<Json::Int>(value)); }

// BackhaulSetting and BackhaulSTASetting share one form.
template <typename T>
Json::Value SerializeBackhaul(const T& value) {
    Json::Value json(Json::objectValue);
    json["enable"] = value.enable;
    json["ssid"] = value.ssid;
    json["password"] = value.password;
    json["radio_frequencies"] = EnumSetValue(value.radio_frequencies);
    return json;
}

template <typename T>
T DeserializeBackhaul(const Json::Value& json, const char* message) {
    RequireObject(json, message);
    T value;
    value.radio_frequencies = GetEnumSet<Util::RadioFrequency>(json, "radio_frequencies");
    value.enable = JsonUtil::GetBool(json, "enable");
    value.ssid = JsonUtil::GetString(json, "ssid");
    value.password = JsonUtil::GetString(json, "password");
    return value;
}

// The first five fields of RadioStatus and RadioStatusSimple.
template <typename T>
Json::Value SerializeRadioStatusHead(const T& value) {
    Json::Value json(Json::objectValue);
    json["radio_frequency"] = EnumValue(value.radio_frequency);
    json["bssid"] = value.bssid.ToString();
    Json::Value ssids(Json::arrayValue);
    for (const auto& ssid : value.network_ssids) {
        ssids.append(ssid);
    }
    json["network_ssids"] = ssids;
    json["channel"] = Int(value.channel);
    json["channel_utilization"] = Int(value.channel_utilization);
    return json;
}

}  // namespace

// std::string

template <>
Json::Value JsonSerializer::Serialize<std::string>(const std::string& value) {
    return Json::Value(value);
}

template <>
std::string JsonSerializer::Deserialize<std::string>(const Json::Value& value) {
    return value.asString();
}

// NetworkSetting and its nested records

template <>
Json::Value JsonSerializer::Serialize<Security>(const Security& value) {
    Json::Value json(Json::objectValue);
    json["mode"] = EnumValue(value.mode);
    json["password"] = value.password;
    json["ip"] = value.ip;
    json["port"] = Int(value.port);
    return json;
}

template <>
Security JsonSerializer::Deserialize<Security>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to security.");
    Security value;
    value.mode = GetEnum<Util::SecurityMode>(json, "mode");
    value.password = JsonUtil::GetString(json, "password");
    value.ip = JsonUtil::GetString(json, "ip");
    value.port = JsonUtil::GetInt(json, "port");
    return value;
}

template <>
Json::Value JsonSerializer::Serialize<Schedule>(const Schedule& value) {
    Json::Value json(Json::objectValue);
    json["enable"] = value.enable;
    json["mode"] = EnumValue(value.mode);
    json["scheduler"] = value.scheduler;
    json["valid_for_hours"] = Int(value.valid_for_hours);
    return json;  // reset_valid_for is a one-shot request and is never stored
}

template <>
Schedule JsonSerializer::Deserialize<Schedule>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to schedule.");
    Schedule value;
    value.enable = JsonUtil::GetBool(json, "enable");
    value.mode = GetEnum<Util::ScheduleMode>(json, "mode");
    value.scheduler = JsonUtil::GetString(json, "scheduler");
    value.valid_for_hours = JsonUtil::GetInt(json, "valid_for_hours");
    value.reset_valid_for = false;
    return value;
}

template <>
Json::Value JsonSerializer::Serialize<MACFilter>(const MACFilter& value) {
    Json::Value json(Json::objectValue);
    json["profile_id"] = Int(value.profile_id);
    return json;
}

template <>
MACFilter JsonSerializer::Deserialize<MACFilter>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to mac filter.");
    MACFilter value;
    value.profile_id = JsonUtil::GetInt(json, "profile_id");
    return value;
}

template <>
Json::Value JsonSerializer::Serialize<PasswordRotation>(const PasswordRotation& value) {
    Json::Value json(Json::objectValue);
    json["enable"] = value.enable;
    json["mode"] = EnumValue(value.mode);
    json["strength"] = EnumValue(value.strength);
    json["specified_date"] = value.specified_date;
    json["regular_rotate_day"] = value.regular_rotate_day;
    json["enable_notification"] = value.enable_notification;
    json["notify_mails"] = ArrayValue(value.notify_mails);
    return json;
}

template <>
PasswordRotation JsonSerializer::Deserialize<PasswordRotation>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to password rotation.");
    PasswordRotation value;
    value.enable = JsonUtil::GetBool(json, "enable");
    value.mode = GetEnum<Util::PasswordRotationMode>(json, "mode");
    value.strength = GetEnum<Util::PasswordRotationStrength>(json, "strength");
    value.specified_date = JsonUtil::GetString(json, "specified_date");
    value.regular_rotate_day = JsonUtil::GetString(json, "regular_rotate_day");
    value.enable_notification = JsonUtil::GetBool(json, "enable_notification");
    value.notify_mails = GetVector<std::string>(json, "notify_mails");
    return value;
}

template <>
Json::Value JsonSerializer::Serialize<AdvancedOption>(const AdvancedOption& value) {
    Json::Value json(Json::objectValue);
    json["pmf_mode"] = EnumValue(value.pmf_mode);
    json["enable_a_mpdu"] = value.enable_a_mpdu;
    json["enable_u_apsd"] = value.enable_u_apsd;
    json["enable_mu_mimo"] = value.enable_mu_mimo;
    json["enable_802_11r"] = value.enable_802_11r;
    json["enable_multicast_trans"] = value.enable_multicast_trans;
    json["enable_regional_compat"] = value.enable_regional_compat;
    json["enable_ap_isolation"] = value.enable_ap_isolation;
    json["enable_ofdma"] = value.enable_ofdma;
    json["enable_extended_nss"] = value.enable_extended_nss;
    json["disable_802_11v"] = value.disable_802_11v;
    json["pwd_key_rotation"] = Int(value.pwd_key_rotation);
    json["dtim"] = Int(value.dtim);
    return json;
}

template <>
AdvancedOption JsonSerializer::Deserialize<AdvancedOption>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to advanced option.");
    AdvancedOption value;
    value.pmf_mode = GetEnum<Util::PMFMode>(json, "pmf_mode");
    value.enable_a_mpdu = JsonUtil::GetBool(json, "enable_a_mpdu");
    value.enable_u_apsd = JsonUtil::GetBool(json, "enable_u_apsd");
    value.enable_mu_mimo = JsonUtil::GetBool(json, "enable_mu_mimo");
    value.enable_802_11r = JsonUtil::GetBool(json, "enable_802_11r");
    value.enable_multicast_trans = JsonUtil::GetBool(json, "enable_multicast_trans");
    value.enable_regional_compat = JsonUtil::GetBool(json, "enable_regional_compat");
    value.enable_ap_isolation = JsonUtil::GetBool(json, "enable_ap_isolation");
    value.enable_ofdma = JsonUtil::GetBool(json, "enable_ofdma");
    // Files written before this key existed: extended NSS stays on.
    value.enable_extended_nss = JsonUtil::GetBool(json, "enable_extended_nss", true);
    value.disable_802_11v = JsonUtil::GetBool(json, "disable_802_11v");
    value.pwd_key_rotation = JsonUtil::GetInt(json, "pwd_key_rotation");
    value.dtim = JsonUtil::GetInt(json, "dtim");
    return value;
}

template <>
Json::Value JsonSerializer::Serialize<FeatureSetting>(const FeatureSetting& value) {
    Json::Value json(Json::objectValue);
    json["enable"] = value.enable;
    json["radio_frequency"] = EnumValue(value.radio_frequency);
    json["ssid"] = value.ssid;
    json["display_ssid"] = value.display_ssid;
    json["max_client_connection"] = Int(value.max_client_connection);
    json["enable_client_isolation"] = value.enable_client_isolation;
    json["security"] = Serialize(value.security);
    json["schedule"] = Serialize(value.schedule);
    json["mac_filter"] = Serialize(value.mac_filter);
    json["password_rotation"] = Serialize(value.password_rotation);
    json["advanced_option"] = Serialize(value.advanced_option);
    return json;
}

template <>
FeatureSetting JsonSerializer::Deserialize<FeatureSetting>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to feature setting.");
    FeatureSetting value;
    value.enable = JsonUtil::GetBool(json, "enable");
    value.radio_frequency = GetEnum<Util::RadioFrequency>(json, "radio_frequency");
    value.ssid = JsonUtil::GetString(json, "ssid");
    value.display_ssid = JsonUtil::GetBool(json, "display_ssid");
    value.max_client_connection = JsonUtil::GetInt(json, "max_client_connection");
    value.enable_client_isolation = JsonUtil::GetBool(json, "enable_client_isolation");
    value.security = GetRecord<Security>(json, "security");
    value.schedule = GetRecord<Schedule>(json, "schedule");
    value.mac_filter = GetRecord<MACFilter>(json, "mac_filter");
    value.password_rotation = GetRecord<PasswordRotation>(json, "password_rotation");
    value.advanced_option = GetRecord<AdvancedOption>(json, "advanced_option");
    return value;
}

template <>
Json::Value JsonSerializer::Serialize<NetworkSetting>(const NetworkSetting& value) {
    Json::Value json(Json::objectValue);
    json["id"] = Int(value.id);
    json["name"] = value.name;
    json["type"] = EnumValue(value.type);
    json["enable_smart_connect"] = value.enable_smart_connect;
    json["feature_setting_sc"] = Serialize(value.feature_setting_sc);
    json["feature_settings"] = ArrayValue(value.feature_settings);
    return json;
}

template <>
NetworkSetting JsonSerializer::Deserialize<NetworkSetting>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to network setting.");
    NetworkSetting value;
    value.id = JsonUtil::GetInt(json, "id");
    value.name = JsonUtil::GetString(json, "name");
    value.type = GetEnum<Util::NetworkType>(json, "type");
    value.enable_smart_connect = JsonUtil::GetBool(json, "enable_smart_connect");
    value.feature_setting_sc = GetRecord<FeatureSetting>(json, "feature_setting_sc");
    value.feature_settings = GetVector<FeatureSetting>(json, "feature_settings");
    return value;
}

// Radio and station

template <>
Json::Value JsonSerializer::Serialize<RadioSetting>(const RadioSetting& value) {
    Json::Value json(Json::objectValue);
    json["radio_frequency"] = EnumValue(value.radio_frequency);
    json["channel"] = Int(value.channel);
    json["channel2"] = Int(value.channel2);
    json["channel_width"] = EnumValue(value.channel_width);
    json["wireless_mode"] = EnumValue(value.wireless_mode);
    json["transmit_power"] = EnumValue(value.transmit_power);
    json["enable_auto_switch_dfs"] = value.enable_auto_switch_dfs;
    json["enable_reduce_usb_interference"] = value.enable_reduce_usb_interference;
    json["enable_auto_switch_5_9G"] = value.enable_auto_switch_5_9G;
    json["enable_5_9G_compatibility_mode"] = value.enable_5_9G_compatibility_mode;
    return json;
}

template <>
RadioSetting JsonSerializer::Deserialize<RadioSetting>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to radio setting.");
    RadioSetting value;
    value.radio_frequency = GetEnum<Util::RadioFrequency>(json, "radio_frequency");
    value.channel = JsonUtil::GetInt(json, "channel");
    value.channel2 = JsonUtil::GetInt(json, "channel2");
    value.channel_width = GetEnum<Util::ChannelWidth>(json, "channel_width");
    value.wireless_mode = GetEnum<Util::WirelessMode>(json, "wireless_mode");
    value.transmit_power = GetEnum<Util::TransmitPower>(json, "transmit_power");
    value.enable_auto_switch_dfs = JsonUtil::GetBool(json, "enable_auto_switch_dfs");
    value.enable_reduce_usb_interference = JsonUtil::GetBool(json, "enable_reduce_usb_interference");
    value.enable_auto_switch_5_9G = JsonUtil::GetBool(json, "enable_auto_switch_5_9G");
    value.enable_5_9G_compatibility_mode = JsonUtil::GetBool(json, "enable_5_9G_compatibility_mode");
    return value;
}

template <>
Json::Value JsonSerializer::Serialize<StationSetting>(const StationSetting& value) {
    Json::Value json(Json::objectValue);
    json["enable"] = value.enable;
    json["essid"] = value.essid;
    json["user"] = value.user;
    json["password"] = value.password;
    json["bssid"] = value.bssid.ToString();
    json["security_mode"] = EnumValue(value.security_mode);
    json["radio_frequency"] = EnumValue(value.radio_frequency);
    return json;
}

template <>
StationSetting JsonSerializer::Deserialize<StationSetting>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to station setting.");
    StationSetting value;
    value.enable = JsonUtil::GetBool(json, "enable");
    value.essid = JsonUtil::GetString(json, "essid");
    value.user = JsonUtil::GetString(json, "user");
    value.password = JsonUtil::GetString(json, "password");
    value.bssid = Util::MACAddress(JsonUtil::GetString(json, "bssid"));
    value.security_mode = GetEnum<Util::SecurityMode>(json, "security_mode");
    value.radio_frequency = GetEnum<Util::RadioFrequency>(json, "radio_frequency");
    return value;
}

// Backhaul

template <>
Json::Value JsonSerializer::Serialize<BackhaulSetting>(const BackhaulSetting& value) {
    return SerializeBackhaul(value);
}

template <>
BackhaulSetting JsonSerializer::Deserialize<BackhaulSetting>(const Json::Value& json) {
    return DeserializeBackhaul<BackhaulSetting>(json, "Failed to deserialize to backhaul setting.");
}

template <>
Json::Value JsonSerializer::Serialize<BackhaulSTASetting>(const BackhaulSTASetting& value) {
    return SerializeBackhaul(value);
}

template <>
BackhaulSTASetting JsonSerializer::Deserialize<BackhaulSTASetting>(const Json::Value& json) {
    return DeserializeBackhaul<BackhaulSTASetting>(json, "Failed to deserialize to backhaul sta setting.");
}

// MAC filters and misc.json

template <>
Json::Value JsonSerializer::Serialize<MACFilterDevice>(const MACFilterDevice& value) {
    Json::Value json(Json::objectValue);
    json["name"] = value.name;
    json["mac_address"] = value.mac_address.ToString();
    return json;
}

template <>
MACFilterDevice JsonSerializer::Deserialize<MACFilterDevice>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to mac filter device.");
    MACFilterDevice value;
    value.name = JsonUtil::GetString(json, "name");
    value.mac_address = Util::MACAddress(JsonUtil::GetString(json, "mac_address"));
    return value;
}

template <>
Json::Value JsonSerializer::Serialize<MACFilterProfile>(const MACFilterProfile& value) {
    Json::Value json(Json::objectValue);
    json["id"] = Int(value.id);
    json["name"] = value.name;
    json["action"] = EnumValue(value.action);
    json["devices"] = ArrayValue(value.devices);
    return json;
}

template <>
MACFilterProfile JsonSerializer::Deserialize<MACFilterProfile>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to mac filter profile.");
    MACFilterProfile value;
    value.id = JsonUtil::GetInt(json, "id");
    value.name = JsonUtil::GetString(json, "name");
    value.action = GetEnum<MACFilterAction>(json, "action");
    value.devices = GetVector<MACFilterDevice>(json, "devices");
    return value;
}

template <>
Json::Value JsonSerializer::Serialize<MACFilterGlobal>(const MACFilterGlobal& value) {
    Json::Value json(Json::objectValue);
    json["devices"] = ArrayValue(value.devices);
    json["enable_prevent_broadcast"] = value.enable_prevent_broadcast;
    json["maximum_broadcast"] = Int(value.maximum_broadcast);
    return json;
}

template <>
MACFilterGlobal JsonSerializer::Deserialize<MACFilterGlobal>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to mac filter global.");
    MACFilterGlobal value;
    value.devices = GetVector<MACFilterDevice>(json, "devices");
    value.enable_prevent_broadcast = JsonUtil::GetBool(json, "enable_prevent_broadcast");
    value.maximum_broadcast = JsonUtil::GetInt(json, "maximum_broadcast");
    return value;
}

template <>
Json::Value JsonSerializer::Serialize<MiscSetting>(const MiscSetting& value) {
    Json::Value json(Json::objectValue);
    json["context"] = value.context;
    json["mac_filter_global"] = Serialize(value.mac_filter_global);
    json["mac_filter_profiles"] = ArrayValue(value.mac_filter_profiles);
    return json;
}

template <>
MiscSetting JsonSerializer::Deserialize<MiscSetting>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to misc setting.");
    MiscSetting value;
    value.context = JsonUtil::GetString(json, "context");
    value.mac_filter_global = GetRecord<MACFilterGlobal>(json, "mac_filter_global");
    value.mac_filter_profiles = GetVector<MACFilterProfile>(json, "mac_filter_profiles");
    return value;
}

// WPS (flat in JSON)

template <>
Json::Value JsonSerializer::Serialize<WPSSetting>(const WPSSetting& value) {
    Json::Value json(Json::objectValue);
    json["wps_enable"] = value.wps_enable;
    json["wps_main_network_id"] = Int(value.main_network.network_id);
    json["wps_main_radio_frequency"] = EnumValue(value.main_network.radio_frequency);
    json["wps_ap_pin_enable"] = value.ap_pin.enable;
    json["wps_ap_pin"] = value.ap_pin.pin;
    return json;
}

template <>
WPSSetting JsonSerializer::Deserialize<WPSSetting>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to wps setting.");
    WPSSetting value;
    value.wps_enable = JsonUtil::GetBool(json, "wps_enable");
    value.main_network.network_id = JsonUtil::GetInt(json, "wps_main_network_id");
    value.main_network.radio_frequency = GetEnum<Util::RadioFrequency>(json, "wps_main_radio_frequency");
    value.ap_pin.enable = JsonUtil::GetBool(json, "wps_ap_pin_enable");
    value.ap_pin.pin = JsonUtil::GetString(json, "wps_ap_pin");
    return value;
}

// Global data

template <>
Json::Value JsonSerializer::Serialize<MeshInfo>(const MeshInfo& value) {
    Json::Value json(Json::objectValue);
    json["connected_models"] = EnumSetValue(value.connected_models);
    json["is_role_repeater"] = value.is_role_repeater;
    return json;
}

template <>
MeshInfo JsonSerializer::Deserialize<MeshInfo>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to mesh info.");
    MeshInfo value;
    value.connected_models = GetEnumSet<Util::SupportedModel>(json, "connected_models");
    value.is_role_repeater = JsonUtil::GetBool(json, "is_role_repeater");
    return value;
}

template <>
Json::Value JsonSerializer::Serialize<GlobalData>(const GlobalData& value) {
    Json::Value json(Json::objectValue);
    json["log_level"] = EnumValue(value.GetLogLevel());
    json["country_code"] = EnumValue(value.GetCountryCodeSetting().country_code);
    json["default_model"] = EnumValue(value.GetDefaultModel());
    json["mesh_info"] = Serialize(value.GetMeshInfo());
    json["is_backhaul_swapped"] = value.IsBackhaulSwapped();
    return json;
}

template <>
GlobalData JsonSerializer::Deserialize<GlobalData>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to log level.");
    GlobalData value;
    value.SetLogLevel(GetEnum<Util::LogLevel>(json, "log_level"));
    value.SetCountryCodeSetting(CountryCodeSetting{GetEnum<CountryCode>(json, "country_code")});
    value.SetDefaultModel(GetEnum<Util::SupportedModel>(json, "default_model"));
    value.SetMeshInfo(GetRecord<MeshInfo>(json, "mesh_info"));
    value.SetBackhaulSwapped(JsonUtil::GetBool(json, "is_backhaul_swapped"));
    return value;
}

// Status records

template <>
Json::Value JsonSerializer::Serialize<DeviceInfo>(const DeviceInfo& value) {
    Json::Value json(Json::objectValue);
    json["network_id"] = Int(value.network_id);
    json["radio_frequency"] = EnumValue(value.radio_frequency);
    json["mac_address"] = value.mac_address.ToString();
    json["interface_name"] = value.interface_name;
    json["associate_up_time"] = Json::Value(static_cast<Json::UInt>(value.associate_up_time));
    json["tx_bytes"] = Json::Value(static_cast<Json::UInt64>(value.tx_bytes));
    json["rx_bytes"] = Json::Value(static_cast<Json::UInt64>(value.rx_bytes));
    json["maximum_rate"] = Json::Value(static_cast<Json::UInt>(value.maximum_rate));
    json["current_rate"] = Json::Value(static_cast<Json::UInt>(value.current_rate));
    json["signal_quality"] = Json::Value(static_cast<Json::UInt>(value.signal_quality));
    return json;
}

template <>
DeviceInfo JsonSerializer::Deserialize<DeviceInfo>(const Json::Value& json) {
    RequireObject(json, "Failed to deserialize to device info.");
    DeviceInfo value;
    value.network_id = JsonUtil::GetInt(json, "network_id");
    value.radio_frequency = GetEnum<Util::RadioFrequency>(json, "radio_frequency");
    value.mac_address = Util::MACAddress(JsonUtil::GetString(json, "mac_address"));
    value.interface_name = JsonUtil::GetString(json, "interface_name");
    value.associate_up_time = JsonUtil::GetUInt(json, "associate_up_time");
    value.tx_bytes = JsonUtil::GetUInt64(json, "tx_bytes");
    value.rx_bytes = JsonUtil::GetUInt64(json, "rx_bytes");
    value.maximum_rate = JsonUtil::GetUInt(json, "maximum_rate");
    value.current_rate = JsonUtil::GetUInt(json, "current_rate");
    value.signal_quality = static_cast<uint16_t>(JsonUtil::GetUInt(json, "signal_quality"));
    return value;
}

template <>
Json::Value JsonSerializer::Serialize<RadioStatusSimple>(const RadioStatusSimple& value) {
    return SerializeRadioStatusHead(value);
}

template <>
Json::Value JsonSerializer::Serialize<RadioStatus>(const RadioStatus& value) {
    Json::Value json = SerializeRadioStatusHead(value);
    json["frame_rate_tx"] = value.frame_rate_tx;
    json["frame_rate_rx"] = value.frame_rate_rx;
    json["rate_tx"] = value.rate_tx;
    json["rate_rx"] = value.rate_rx;
    return json;
}

template <>
Json::Value JsonSerializer::Serialize<StationStatus>(const StationStatus& value) {
    Json::Value json(Json::objectValue);
    json["is_connected"] = value.is_connected;
    json["is_dbdc_looped"] = value.is_dbdc_looped;
    json["signal_quality"] = Int(value.signal_quality);
    json["encryption"] = EnumValue(value.encryption);
    json["radio_frequency"] = EnumValue(value.radio_frequency);
    return json;
}

template <>
Json::Value JsonSerializer::Serialize<BackhaulSTAStatus>(const BackhaulSTAStatus& value) {
    Json::Value json(Json::objectValue);
    json["radio_frequency"] = EnumValue(value.radio_frequency);
    json["remote_radio_frequency"] = EnumValue(value.remote_radio_frequency);
    json["is_connected"] = value.is_connected;
    json["bssid"] = value.bssid;
    json["signal_quality"] = Int(value.signal_quality);
    json["wpa_state"] = value.wpa_state;
    return json;
}

template <>
Json::Value JsonSerializer::Serialize<ScanResult>(const ScanResult& value) {
    Json::Value json(Json::objectValue);
    json["signal_quality"] = Int(value.signal_quality);
    json["channel"] = Int(value.channel);
    json["essid"] = value.essid;
    json["bssid"] = value.bssid;
    json["encryption"] = EnumValue(value.encryption);
    json["security_mode"] = EnumValue(value.security_mode);
    return json;
}

}  // namespace KEST::Wifi::Daemon
