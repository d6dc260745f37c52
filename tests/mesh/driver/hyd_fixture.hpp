#pragma once
// The files and programs a hyd helper meets on a unit: factory default hyd
// files, the switch VLAN and band-steering sources, stubs of hyctl and the
// upstart tools, and bridges with veth members named as on the unit.

#include <string>
#include <vector>

namespace kest::test::hyd {

// A factory default hyd file (the same text for every role and network).
extern const char* const kDefaultConf;
extern const char* const kLbdConf;
extern const char* const kGuestLbdConf;
extern const char* const kSwitchVlan;
extern const char* const kGuestSwitchVlan;

// Writes every default file and both source pairs.
void WriteDefaults();
// Stubs of /usr/sbin/hyctl, /sbin/start and /sbin/stop answering 0.
void InstallStubs();
// A bridge with one veth end per member (peer names p<bridge><n>), all down.
void MakeBridge(const std::string& bridge, const std::vector<std::string>& members);
// Runs ip with the arguments; fails the test when it does not succeed.
void Ip(const std::vector<std::string>& args);
bool IsUp(const std::string& ifname);

}  // namespace kest::test::hyd
