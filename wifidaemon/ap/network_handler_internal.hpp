#pragma once
// Helpers that several parts of the network handler share (the class is
// defined across ap/network_handler*.cpp, one file per feature); the value
// checks among them are defined in network_handler_validation.cpp. Private
// to those files: not a public header of the library.
#include "utils/wifi_exception.hpp"

#include "ap/network_handler.hpp"

namespace KEST::Wifi::Daemon::NetworkHandlerDetail {

using Util::RadioFrequency;

constexpr const char* kIptablesOwner = "kestwifidaemon";

// WPA passphrase (8 to 63 printable characters) or a 64-digit hex PSK.
bool IsValidPassphrase(const std::string& password);

// Context names end up in a file name: a plain word.
bool IsValidContext(const std::string& context);

// Why hostapd could not serve this setting, or empty when it can. Used for
// client input (refused) and for stored settings (their access point stays
// down), so that a stored value is never rewritten to make it servable.
std::string ServeProblem(const FeatureSetting& setting);

inline FeatureSetting WithBand(FeatureSetting setting, RadioFrequency band)
{
    setting.radio_frequency = band;
    return setting;
}

// A WPS PIN: 4 digits, or 8 digits whose last is the checksum of the others.
bool IsValidPIN(const std::string& pin);

// "xx:xx:xx:xx:xx:xx" in hexadecimal: the only text that may reach a
// command line as a station address.
bool IsMACText(const std::string& text);

}  // namespace KEST::Wifi::Daemon::NetworkHandlerDetail
