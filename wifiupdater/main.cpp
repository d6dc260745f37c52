// kestwifiupdater: run once after a firmware update with the build number of
// the firmware that wrote the current Wi-Fi configuration; converts that
// configuration into the current JSON files.
#include <functional>
#include <iostream>
#include <map>
#include <string>

#include "config_updater.hpp"
#include "updater_log.hpp"

namespace {

using KEST::Wifi::Updater::ConfigUpdater;

using OptionHandler = std::function<int(const std::string&)>;

void PrintUsage()
{
    std::cout << "Usage: kestwifiupdater option" << std::endl;
    std::cout << "  Options: " << std::endl;
    std::cout << "    --update-config oldBuildNumber     update config from old build number to current." << std::endl;
    std::cout << std::endl;
}

int UpdateConfig(const std::string& buildNumberText)
{
    try {
        // A non-numeric argument makes std::stoi throw, which lands in the catch below and exits
        // 1. Trailing text is ignored, so "9224abc" reads as 9224.
        const int buildNumber = std::stoi(buildNumberText, nullptr, 10);
        const int32_t role = KEST::Wifi::Updater::GetMeshRole();
        const auto model = KEST::Wifi::Updater::GetModel();
        // GetModel throws for an unsupported model, which also ends in the catch and exit code 1.
        ConfigUpdater(buildNumber, role, model).Update();
    } catch (const std::exception& e) {
        UPDATER_LOG(LOG_ERR, "Failed to update config, error: %s, buildNumber: %s", e.what(),
                    buildNumberText.c_str());
        std::cerr << "Failed to update config, error: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Each option maps to a handler whose return value becomes the process exit code.
    const std::map<std::string, OptionHandler> options = {
        {"--update-config", UpdateConfig},
    };
    if (argc < 2) {
        PrintUsage();
        return 1;
    }
    const auto option = options.find(argv[1]);
    if (option == options.end()) {
        std::cerr << "Invalid option: " << argv[1] << "\n\n";
        PrintUsage();
        return 1;
    }
    // The option is checked before the build number, so an unknown option is reported first.
    if (argc < 3) {
        std::cerr << "Need to provide build number." << "\n\n";
        PrintUsage();
        return 1;
    }
    // Any arguments after the build number are ignored.
    return option->second(argv[2]);
}
