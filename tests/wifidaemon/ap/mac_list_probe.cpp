// Writes the MAC list file of interface argv[1] with argv[2] addresses, so a
// test can watch the system calls under strace.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "ap/mac_filter_config_helper.hpp"

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    KEST::Wifi::Daemon::MACFilterConfigHelper helper;
    helper.ifname = argv[1];
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    for (unsigned long i = 0; i < count; ++i) {
        char text[18];
        std::snprintf(text, sizeof text, "02:00:00:00:%02lx:%02lx", (i >> 8) & 0xff, i & 0xff);
        helper.mac_list.emplace_back(text);
    }
    try {
        helper.Generate();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
