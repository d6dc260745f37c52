// Uses the Wi-Fi daemon library as the configuration updater does: a record
// in its JSON file form.
#include <cstdio>

#include "utils/json_serializer.hpp"

int main()
{
    KEST::Wifi::NetworkSetting network{};
    network.id = 7;
    network.name = "Installed";
    const Json::Value json = KEST::Wifi::Daemon::JsonSerializer::Serialize(network);
    std::printf("wifi %d %s\n", json["id"].asInt(), json["name"].asString().c_str());
    return 0;
}
