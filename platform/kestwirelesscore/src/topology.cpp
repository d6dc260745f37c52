/*
 * Reads the topology file whole, trims blanks at both ends and parses what is left as one decimal
 * int with std::from_chars.
 */
#include "kestwirelesscore/topology.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace kestwireless::wifi::utils {

int ReadTopology()
{
    std::ifstream in(kTopologyFile);
    if (!in) return kTopologyUnknown;
    std::ostringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return kTopologyUnknown;
    const std::size_t end = text.find_last_not_of(" \t\r\n") + 1;
    int value = 0;
    const char* first = text.data() + start;
    const char* last = text.data() + end;
    // Every trimmed character must be used: " 2\n" gives 2, while "2x" stops early and "+2" does
    // not parse, so both give kTopologyUnknown; "-1" comes back as -1.
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last) return kTopologyUnknown;
    return value;
}

}  // namespace kestwireless::wifi::utils
