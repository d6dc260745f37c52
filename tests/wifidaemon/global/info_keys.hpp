#pragma once

// Platform facts the global helpers read, set up inside the test sandbox:
// keys of the unit's information files and the driver's DFS-domain answer.

#include <string>

namespace kest::wifitest {

// A key of /etc/kestinfo.conf.
void SetInfoKey(const std::string& key, const std::string& value);
void RemoveInfoKey(const std::string& key);

// The platform model key "kestbios" and the serial number of the factory defaults.
void SetPlatformModel(const std::string& kestbios);
void RemovePlatformModel();
void SetSerialNumber(const std::string& serial);

// What the driver tool answers to get_dfsdomain (any radio).
void SetDfsDomain(int domain);

}  // namespace kest::wifitest
